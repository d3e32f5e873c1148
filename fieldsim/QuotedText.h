#pragma once
// A piece of a command line or of a config file's line, quoted in an error message. A config file may
// hold a line of megabytes: the message shows its start, at most 80 characters between the quotes.

#include <string>

namespace fieldsim {

// 'text', or its first 77 characters and "..." when it is longer than 80.
std::string Quoted(const std::string& text);

}  // namespace fieldsim
