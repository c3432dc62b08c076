// Every picture format, one row each, in the order they are named to users:
// the format table (pictures/formats.cpp) and the fuzz scripts are made from
// these rows. PICTURE_FORMAT(name) stands for `name`_format, defined in
// pictures/formats/`name`.cpp; netpbm's family, one row for each of its
// extensions, in pictures/formats/netpbm.cpp. No include guard: included
// with PICTURE_FORMAT defined.
PICTURE_FORMAT(bmp)
PICTURE_FORMAT(lbm)
PICTURE_FORMAT(pcx)
PICTURE_FORMAT(tga)
PICTURE_FORMAT(png)
PICTURE_FORMAT(jpg)
PICTURE_FORMAT(pbm)
PICTURE_FORMAT(pgm)
PICTURE_FORMAT(ppm)
PICTURE_FORMAT(pam)
PICTURE_FORMAT(pnm)
