// CXMLNatives: the script class "xml": one XML document in the calling resource's
// "scriptfiles" folder, walked and changed through node handles.
#pragma once

class CScriptingManager;

class CXMLNatives
{
public:
	static void Register(CScriptingManager* pManager);
};
