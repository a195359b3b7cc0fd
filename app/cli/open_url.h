#pragma once
// Opens a URL with the desktop's handler. Returns false when no handler could be started or it
// reported a failure, so that the caller can show the URL instead.

#include <string>

namespace zentab {

bool OpenURLWithDesktop(const std::string& url);

} // namespace zentab
