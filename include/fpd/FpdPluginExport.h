// Marks the C functions that a plug-in library exports (looked up by name
// with dlsym). Plug-ins are built with hidden visibility, so only the
// functions marked here leave the library.
#pragma once

#define FPD_PLUGIN_EXPORT __attribute__((visibility("default")))
