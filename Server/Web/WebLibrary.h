// WebLibrary: starting a CivetWeb context, as the game's file server and the admin service
// both do. The library is initialised once per context and released with it.
#pragma once

#include <string>

struct mg_context;
struct mg_callbacks;

// Initialises the library with uiFeatures (0, or MG_FEATURES_SSL), starts a context with
// the null-terminated option list, the callbacks and the user data, and returns it. On
// failure the library is released again, *pError holds the library's reason (or "the port
// cannot be opened" when it gives none) and null is returned. A started context is
// stopped with mg_stop, then mg_exit_library.
mg_context* StartWebLibrary(const char** szOptions, const mg_callbacks& callbacks, void* pUserData,
                            unsigned int uiFeatures, std::string* pError);
