// TLS for the admin listener with the web library Debian ships.
//
// That build of the library opens OpenSSL at run time as "libssl.so" and looks its
// functions up by their OpenSSL 1.1 names. OpenSSL 3 renamed one of them
// (SSL_get_peer_certificate is now SSL_get1_peer_certificate, a macro in its headers), so
// the library's lookup finds nothing and every TLS connection ends in a call through a
// null pointer. The server executable therefore carries the name "libssl.so" (its
// SONAME, see CMakeLists.txt): the library's dlopen of that name returns the executable,
// whose lookups find OpenSSL's functions among its own dependencies and this one here.
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

extern "C" __attribute__((visibility("default"), used)) X509* SSL_get_peer_certificate(const SSL* pSsl)
{
	return SSL_get1_peer_certificate(pSsl);
}
