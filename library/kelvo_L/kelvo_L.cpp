// SPDX-License-Identifier: MIT
// The shared library is the core archive linked whole; the export list in
// kelvo_L.map decides what it shows.
#include "kelvo_L.h"
