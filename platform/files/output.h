// The files a run writes as it goes (--trace, --vcd, screenshots): created
// only once every option has been checked, every write and the close
// checked. A failure is named once on stderr with its reason
// ("dmt31k: cannot write FILE: reason"); the run goes on and ends with exit
// status 3.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Opens every path for writing, all or none: when one cannot be opened, the
// files this call created are removed again and existing ones are left as
// they were (nothing is truncated before all are open). *error then holds
// "cannot write PATH: reason". Empty paths give null entries.
bool create_outputs(const std::vector<std::string>& paths, std::vector<std::FILE*>* files, std::string* error);

// Takes the result of one write (fprintf, fputs: negative = failed, errno
// set) to an output. False once that output has failed: its writer stops
// writing to it. The first failure is named on stderr.
bool output_written(std::FILE* file, int result);

// Flushes and closes an output of create_outputs; a failure is named as above.
void close_output(std::FILE* file);

// Something the run should have written was not (a failed output or shot).
void note_output_failure();
bool output_failed();
// The exit status of a run that would end with `status`: 3 after an output
// failure, unless it is a usage error (2).
int exit_status(int status);

// Whether a picture could be saved at path (a file can be made in its
// folder), checked before a run measures anything; false with errno set.
bool can_create(const std::string& path);

// Creates the folder and its parents (as mkdir -p); false with
// "cannot create PATH: reason".
bool make_folders(const std::string& path, std::string* error);

}  // namespace platform
