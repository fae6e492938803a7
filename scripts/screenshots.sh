#!/usr/bin/env bash
# Takes docs/potpanel6.png and docs/potpanel4.png: each window on the
# simulated chip, in a virtual X server with a plain window manager so the
# frame and caption show, cropped to the window's outer rectangle.
# Needs xvfb, xauth, openbox and imagemagick (apt-get install them).
set -euo pipefail
cd "$(dirname "$0")/.."
export POTPANEL_COM=sim
for build in 6 4; do
    xvfb-run -a -s "-screen 0 1280x800x24" bash -c "
        openbox >/dev/null 2>&1 &
        sleep 1
        build/app/potpanel$build &
        app=\$!
        sleep 2
        import -window root -crop 815x328+189+167 +repage docs/potpanel$build.png
        kill \$app"
done
echo "docs/potpanel6.png docs/potpanel4.png"
