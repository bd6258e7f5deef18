# Sourced by the harness scripts: bus_config TYPE ADDRESS [EXTRA] prints the configuration of a
# private bus daemon listening on ADDRESS, open to every peer (tests eavesdrop and own any name);
# EXTRA is more configuration, such as a service directory.
bus_config() {
  local type=$1 address=$2 extra=${3:-}
  cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$type</type>
  <listen>$address</listen>
  <auth>EXTERNAL</auth>
  $extra
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}
