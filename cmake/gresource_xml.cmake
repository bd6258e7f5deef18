# Lists every file of the built interface (and the shell's own assets) in a GResource manifest.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n")
string(APPEND xml "  <gresource prefix=\"/org/vornhub/ui\">\n")
foreach(f IN LISTS files)
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n  <gresource prefix=\"/org/vornhub/shell\">\n")
string(APPEND xml "    <file>bridge.js</file>\n")
string(APPEND xml "    <file>icons/32x32.png</file>\n    <file>icons/128x128.png</file>\n")
# The tray's attention icon, for the fallback status icon and the indicator's icon file.
string(APPEND xml "    <file alias=\"icons/attention-128x128.png\">"
                  "icons/hicolor/128/com.vornpos.hub-attention.png</file>\n")
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT} "${xml}")
