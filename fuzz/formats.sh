#!/bin/sh
# Prints the picture formats, one a line, from the rows of the format table
# (pictures/formats/list.h): the fuzz build and scripts take them from here.
sed -n 's/^PICTURE_FORMAT(\([a-z0-9]*\)).*/\1/p' "$(dirname "$0")/../pictures/formats/list.h"
