// qrvt-query: asks a server's query responder for its name, player counts, game mode,
// password flag and player list, the way a server browser does, and prints the answer.
//
//   qrvt-query [options] host[:port]
//
// The port is the game port (default 27015); the responder listens on UDP port + 1.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "CQueryReply.h"

namespace
{
const int DEFAULT_GAME_PORT = 27015;

// Process exit statuses, as listed in the usage text. A socket that cannot be opened also ends
// with EXIT_USAGE.
enum eExitCode
{
	EXIT_ANSWERED = 0,
	EXIT_NO_ANSWER = 1,
	EXIT_USAGE = 2,
	EXIT_BAD_REPLY = 3
};

void Usage(FILE* pFile)
{
	fprintf(pFile,
	        "usage: qrvt-query [options] host[:port]\n"
	        "  port               the server's game port (default %d); the query goes to port + 1\n"
	        "  -q, --query-port P send the query to UDP port P instead of the game port + 1\n"
	        "  -t, --timeout MS   give up after MS milliseconds without an answer (default 2000)\n"
	        "  -r, --retries N    send the request up to N more times within the time-out (default 2)\n"
	        "  -j, --json         print the answer as one JSON object\n"
	        "  -x, --raw          print the reply's bytes as a hex dump (also when it cannot be read)\n"
	        "  -h, --help         this text\n"
	        "exit status: 0 answered, 1 no answer, 2 usage or unknown host, 3 unreadable reply\n",
	        DEFAULT_GAME_PORT);
}

// Accepts only whole-string decimal within [lMin, lMax]. Empty text or trailing characters fail,
// and *plOut is written only on success, so a failed parse leaves the default in place.
bool ParseNumber(const char* szText, long lMin, long lMax, long* plOut)
{
	char* pEnd = nullptr;
	long lValue = strtol(szText, &pEnd, 10);
	if (!*szText || *pEnd || lValue < lMin || lValue > lMax)
		return false;
	*plOut = lValue;
	return true;
}
} // namespace

int main(int argc, char** argv)
{
	std::string strTarget;
	long lQueryPort = 0, lTimeoutMs = 2000, lRetries = 2;
	bool bJson = false, bRaw = false;
	for (int i = 1; i < argc; i++)
	{
		std::string strArg = argv[i];
		// Options that take a value need a following argument. Without one they fall through to
		// the unknown-option branch, so a trailing "-t" is a usage error rather than a target.
		bool bHasValue = i + 1 < argc;
		if (strArg == "-h" || strArg == "--help")
		{
			// Help goes to stdout with status 0, while usage errors go to stderr.
			Usage(stdout);
			return EXIT_ANSWERED;
		}
		else if (strArg == "-j" || strArg == "--json")
			bJson = true;
		else if (strArg == "-x" || strArg == "--raw")
			bRaw = true;
		else if ((strArg == "-q" || strArg == "--query-port") && bHasValue)
		{
			if (!ParseNumber(argv[++i], 1, 65535, &lQueryPort))
			{
				fprintf(stderr, "qrvt-query: query port \"%s\" is not a port number (1-65535)\n", argv[i]);
				return EXIT_USAGE;
			}
		}
		else if ((strArg == "-t" || strArg == "--timeout") && bHasValue)
		{
			if (!ParseNumber(argv[++i], 1, 600000, &lTimeoutMs))
			{
				fprintf(stderr, "qrvt-query: time-out \"%s\" is not a number of milliseconds (1-600000)\n", argv[i]);
				return EXIT_USAGE;
			}
		}
		else if ((strArg == "-r" || strArg == "--retries") && bHasValue)
		{
			if (!ParseNumber(argv[++i], 0, 100, &lRetries))
			{
				fprintf(stderr, "qrvt-query: retries \"%s\" is not a number (0-100)\n", argv[i]);
				return EXIT_USAGE;
			}
		}
		else if (!strArg.empty() && strArg[0] == '-')
		{
			fprintf(stderr, "qrvt-query: unknown option or missing value: %s\n", strArg.c_str());
			Usage(stderr);
			return EXIT_USAGE;
		}
		else if (strTarget.empty())
			strTarget = strArg;
		else
		{
			fprintf(stderr, "qrvt-query: one server at a time (got \"%s\" and \"%s\")\n", strTarget.c_str(),
			        strArg.c_str());
			return EXIT_USAGE;
		}
	}
	if (strTarget.empty())
	{
		Usage(stderr);
		return EXIT_USAGE;
	}

	std::string strHost = strTarget;
	long lGamePort = DEFAULT_GAME_PORT;
	// rfind splits off the port at the last colon. A target with no colon keeps the default game
	// port.
	size_t sColon = strTarget.rfind(':');
	if (sColon != std::string::npos)
	{
		strHost = strTarget.substr(0, sColon);
		// At most 65534, so the game port + 1 is still a valid port.
		if (!ParseNumber(strTarget.c_str() + sColon + 1, 1, 65534, &lGamePort))
		{
			fprintf(stderr, "qrvt-query: \"%s\" is not a game port (1-65534)\n", strTarget.c_str() + sColon + 1);
			return EXIT_USAGE;
		}
	}
	// Zero means no -q was given, since ParseNumber accepts only 1 to 65535 for it.
	if (lQueryPort == 0)
		lQueryPort = lGamePort + 1;

	addrinfo hints;
	memset(&hints, 0, sizeof(hints));
	// IPv4 only: the first address found is copied into a sockaddr_in.
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo* pResult = nullptr;
	int iLookup = getaddrinfo(strHost.c_str(), nullptr, &hints, &pResult);
	if (iLookup != 0 || !pResult)
	{
		fprintf(stderr, "qrvt-query: unknown host \"%s\": %s\n", strHost.c_str(), gai_strerror(iLookup));
		return EXIT_USAGE;
	}
	sockaddr_in server;
	memcpy(&server, pResult->ai_addr, sizeof(server));
	freeaddrinfo(pResult);
	server.sin_port = htons((unsigned short)lQueryPort);

	char szAddress[INET_ADDRSTRLEN] = "";
	inet_ntop(AF_INET, &server.sin_addr, szAddress, sizeof(szAddress));
	// Every report shows the resolved IPv4 address with the game port, not the port actually
	// queried.
	std::string strAddress = std::string(szAddress) + ":" + std::to_string(lGamePort);

	int iSocket = socket(AF_INET, SOCK_DGRAM, 0);
	if (iSocket < 0)
	{
		perror("qrvt-query: socket");
		return EXIT_USAGE;
	}

	// Resend at even intervals within the time-out: one lost datagram should not look
	// like a server that is down.
	using Clock = std::chrono::steady_clock;
	const Clock::time_point start = Clock::now();
	const Clock::time_point deadline = start + std::chrono::milliseconds(lTimeoutMs);
	// Worked: 2000 ms with 2 retries gives 666 ms, so requests go out near 0, 666 and 1332 ms. A
	// time-out shorter than retries + 1 ms falls back to 1 ms.
	const auto interval = std::chrono::milliseconds(lTimeoutMs / (lRetries + 1) > 0 ? lTimeoutMs / (lRetries + 1) : 1);
	Clock::time_point nextSend = start;
	long lSent = 0;
	std::string strReply;
	bool bAnswered = false;
	while (!bAnswered)
	{
		Clock::time_point now = Clock::now();
		if (now >= deadline)
			break;
		// lSent <= lRetries allows retries + 1 sends in all: the first request and N more.
		if (now >= nextSend && lSent <= lRetries)
		{
			sendto(iSocket, CQueryReply::Request(), 4, 0, (sockaddr*)&server, sizeof(server));
			lSent++;
			nextSend = now + interval;
		}
		// Sleeps until the next scheduled send, or until the deadline once no sends remain or the
		// next one would fall after it.
		Clock::time_point wakeUp = lSent <= lRetries && nextSend < deadline ? nextSend : deadline;
		int iWaitMs = (int)std::chrono::duration_cast<std::chrono::milliseconds>(wakeUp - now).count();
		pollfd pollFd = {iSocket, POLLIN, 0};
		// The wait is at least 1 ms because the cast truncates, and a wait of 0 would make poll
		// return at once and loop without sleeping. A time-out or poll error loops back to the
		// deadline check.
		if (poll(&pollFd, 1, iWaitMs < 1 ? 1 : iWaitMs) <= 0)
			continue;

		// 65536 bytes holds any UDP datagram, so no reply is cut short.
		char szBuffer[65536];
		sockaddr_in from;
		socklen_t fromLength = sizeof(from);
		ssize_t iReceived = recvfrom(iSocket, szBuffer, sizeof(szBuffer), 0, (sockaddr*)&from, &fromLength);
		// Only the queried address and port answer; anything else is someone else's datagram.
		if (iReceived < 0 || from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port)
			continue;
		strReply.assign(szBuffer, (size_t)iReceived);
		bAnswered = true;
	}
	close(iSocket);

	if (!bAnswered)
	{
		fprintf(stderr,
		        "qrvt-query: no answer from %s (query port %ld) within %ld ms: the server is down, the port is "
		        "wrong, or a firewall drops UDP\n",
		        strAddress.c_str(), lQueryPort, lTimeoutMs);
		return EXIT_NO_ANSWER;
	}

	// The dump comes before parsing, so -x shows the bytes even of a reply that Parse rejects.
	if (bRaw)
		fputs(CQueryReply::FormatHex(strReply).c_str(), stdout);

	SQueryReply reply;
	std::string strError;
	if (!CQueryReply::Parse(strReply, &reply, &strError))
	{
		fprintf(stderr, "qrvt-query: unreadable reply of %zu bytes from %s: %s\n", strReply.size(), strAddress.c_str(),
		        strError.c_str());
		return EXIT_BAD_REPLY;
	}

	// JSON takes precedence over text. -x on its own prints only the dump.
	if (bJson)
		fputs(CQueryReply::FormatJson(reply, strAddress).c_str(), stdout);
	else if (!bRaw)
		fputs(CQueryReply::FormatText(reply, strAddress).c_str(), stdout);
	return EXIT_ANSWERED;
}
