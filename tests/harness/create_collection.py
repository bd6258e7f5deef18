"""Creates an unlocked Secret Service collection with the given label, without a prompt, through
gnome-keyring's private interface. The master password is empty, so no prompt is needed later."""
import sys

import dbus

label = sys.argv[1]
bus = dbus.SessionBus()
service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
# The session must belong to the same connection as the call that uses it.
_, session = dbus.Interface(service, "org.freedesktop.Secret.Service").OpenSession(
    "plain", dbus.String("", variant_level=1)
)
internal = dbus.Interface(service, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")
path = internal.CreateWithMasterPassword(
    {"org.freedesktop.Secret.Collection.Label": dbus.String(label, variant_level=1)},
    dbus.Struct(
        (session, dbus.ByteArray(b""), dbus.ByteArray(b""), "text/plain"), signature="oayays"
    ),
)
print(path)
