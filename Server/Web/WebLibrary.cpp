/*
 * Starts a CivetWeb context with mg_start2 from the given options, callbacks and user data, and
 * collects the library's error text in a fixed buffer so that a failed start can be reported in
 * words.
 */
#include "Web/WebLibrary.h"

#include <civetweb.h>
#include <cstring>

mg_context* StartWebLibrary(const char** szOptions, const mg_callbacks& callbacks, void* pUserData,
                            unsigned int uiFeatures, std::string* pError)
{
	mg_init_data init;
	memset(&init, 0, sizeof(init));
	init.callbacks = &callbacks;
	init.user_data = pUserData;
	init.configuration_options = szOptions;

	unsigned int uiErrorCode = 0;
	char szError[256] = "";
	mg_error_data error;
	memset(&error, 0, sizeof(error));
	error.code = &uiErrorCode;
	error.text = szError;
	error.text_buffer_size = sizeof(szError);

	mg_init_library(uiFeatures);
	mg_context* pContext = mg_start2(&init, &error);
	if (!pContext)
	{
		// The library was initialised just before, so a failed start releases it again to keep
		// every init paired with an exit.
		mg_exit_library();
		*pError = szError[0] ? szError : "the port cannot be opened";
	}
	return pContext;
}
