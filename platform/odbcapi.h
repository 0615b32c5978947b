#pragma once

// The ODBC API: unixODBC's headers on Linux, the Windows SDK's (odbc32) on
// Windows, whose <sql.h> takes its basic types from <windows.h>.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
