// trelvo_image: builds one device's program image from a project file (see ImageTool.h).

#include <cstdio>

#include "programs/trelvo_image/ImageTool.h"

int main(int argc, char** argv) {
    return RunImageTool(argc, argv, stdout, stderr);
}
