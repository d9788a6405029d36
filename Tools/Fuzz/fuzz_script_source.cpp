// Script source text through CScriptSource::Prepare (the line breaks after loop
// heads and the line map). The prepared text may differ from the input only by
// inserted line breaks, and every position of it maps back into the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Scripting/CScriptSource.h"

namespace
{
std::string WithoutLineBreaks(const char* pText, size_t sSize)
{
	std::string strOut;
	for (size_t i = 0; i < sSize; ++i)
	{
		if (pText[i] != '\n')
			strOut += pText[i];
	}
	return strOut;
}

long long CountLines(const std::string& strText)
{
	long long iLines = 1;
	for (char c : strText)
		iLines += c == '\n';
	return iLines;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t sSize)
{
	const char* pText = (const char*)pData;
	CScriptSource source;
	if (!source.Prepare(pText, sSize))
	{
		if (source.GetErrorLine() < 1 || source.GetText().size() != 0)
			abort();
		return 0;
	}

	const std::string& strPrepared = source.GetText();
	if (strPrepared.size() < sSize ||
	    WithoutLineBreaks(strPrepared.data(), strPrepared.size()) != WithoutLineBreaks(pText, sSize))
		abort();

	long long iSourceLines = CountLines(std::string(pText, sSize));
	long long iPreparedLines = CountLines(strPrepared);
	long long iLastLine = 0;
	for (long long iLine = 1; iLine <= iPreparedLines; ++iLine)
	{
		long long iSourceLine = 0;
		long long iSourceColumn = 0;
		source.ToSource(iLine, 1, iSourceLine, iSourceColumn);
		// Lines map forward only, into the source's lines.
		if (iSourceLine < iLastLine || iSourceLine < 1 || iSourceLine > iSourceLines ||
		    iSourceLine != source.ToSourceLine(iLine))
			abort();
		iLastLine = iSourceLine;
	}
	return 0;
}
