#!/bin/sh
# Stands in for the browser: asks for the sign-in page (the server approves at once) and opens
# the redirect as a browser does, through the desktop's handler of tovrika: links.
location=$(curl --silent --output /dev/null --write-out '%{redirect_url}' "$1") || exit 1
[ -n "$location" ] || exit 1
exec xdg-open "$location"
