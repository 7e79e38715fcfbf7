// Marks the functions the shared library exports; everything else stays internal.
#pragma once

#define PELMOT_API __attribute__((visibility("default")))
