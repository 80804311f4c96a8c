// libfuse's low-level interface at the version this service is written
// for; every file of the FUSE service includes it through here.
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse3/fuse_lowlevel.h>
