#pragma once

#include <string>
#include <string_view>

namespace lumenwick::database {

// The key under which finished tasks group as one repeat suggestion: white-space runs become
// one blank and the ends are trimmed, the text is lower-cased (full Unicode mapping, final
// sigma included), then the trailing run of characters that are neither alphanumeric nor white
// space is dropped, and then the white space it uncovered. Only that last run goes:
// "Done ! ?" gives "done !". Ill-formed UTF-8 reads as U+FFFD.
std::string normalize_repeat_title(std::string_view title);

}  // namespace lumenwick::database
