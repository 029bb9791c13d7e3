// Files of the current directory as the tool sees them: wildcard search
// sorted by name without regard to case, names compared without regard to
// case (the files may come from a case-insensitive file system), text files
// for reading, replacement of a file by a complete new version, deletion.
//
// Device-type errors (EIO, EROFS, ...) go to the device error handler
// (platform/files/device_error.h) before the operation reports its failure.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Case-insensitive (ASCII) comparison of two names.
bool same_name(const char* a, const char* b);

// Wildcard match, case-insensitive: '*' any run of characters, '?' one
// character. Hidden names (a leading '.') match only a pattern that starts
// with '.', so "*.cnf" never finds them, nor our own temporaries.
bool name_matches(const char* pattern, const char* name);

// Ordinary files of the current directory whose names match the pattern,
// sorted by name without regard to case (a directory yields an arbitrary
// order, and the menus show only the first few). False when the directory
// cannot be searched (device errors are reported first); names is then empty.
bool find_files(const char* pattern, std::vector<std::string>& names);

// The name under which the file exists: the name itself when there is such a
// file, else the first ordinary file of the same directory whose name equals
// it without regard to case, else the name unchanged.
std::string existing_name(const char* name);

// Opens a path for reading only when it is a regular file: the open does not
// block (a FIFO would wait for a writer) and the type is checked before any
// read (a device may never end). A descriptor without O_NONBLOCK, or -1 with
// errno (EISDIR for a folder, EINVAL for any other kind of file).
int open_regular(const char* path);

// Opens a file for reading in text mode (a carriage return before a line
// feed is dropped by the readers, see next_text_char). Only regular files
// open; null on failure.
FILE* open_read(const char* name);

// Serves open_read of this name (any letter case) from memory instead of the
// disk, so that fuzzers and tests can feed the readers without file system
// work; data must stay valid while it is served. With only_memory, a name
// that is not served is a file that does not exist: the disk is never
// touched. clear_memory_files ends both.
void serve_from_memory(const char* name, const void* data, size_t size);
void serve_only_from_memory(bool only_memory);
void clear_memory_files();

// getc with text-mode line ends: "\r\n" reads as "\n".
int next_text_char(FILE* fp);

int close_read(FILE* fp);  // 0, or EOF when closing failed

// Replacing a file safely: the new content goes to a temporary file in the
// same directory; commit flushes it to the disk and renames it over the name,
// so the old file stays whole until the new one is complete. A failed commit,
// or abandon, removes the temporary file and leaves the old file as it was.
// A name that is a symbolic link has its target replaced (the link stays);
// a target that is not a regular file is refused (EISDIR for a folder,
// EINVAL for a FIFO or a device) and left as it is;
// the new file keeps the old one's mode, but always with owner read and
// write; temporaries of the same target left by a killed save more than a
// minute ago are removed.
FILE* open_replace(const char* name);
int commit_replace(FILE* fp);  // 0 done, -1 failed
void abandon_replace(FILE* fp);

// Where a replacement of name goes: through any symbolic links to the file
// they name (the name itself when it is no link).
std::string link_target(const std::string& name);

// What a write to name meets, through any symbolic links: nothing yet or a
// regular file (replaced whole, the links kept), a folder (never written),
// or another kind of file (a FIFO, a device, a socket) that replacing would
// destroy: written as it is by the pictures, refused by open_replace.
enum class WriteTarget { File, Folder, Special };
WriteTarget write_target(const std::string& name);

// Deletes the file; 0, or -1 when it could not be deleted.
int remove_file(const char* name);
// Gives the file (found as existing_name does) the name `to`, replacing a
// file of that name; 0, or -1. The remove fault below strikes here too.
int rename_file(const char* from, const char* to);

// Test support: faults injected into the operations above, each an errno
// value (0 = none), consumed when they strike.
struct FileFaults {
  int search = 0;           // find_files
  int open_read = 0;        // open_read
  int open_read_after = 0;  //   ... after this many opens have succeeded
  int open_replace = 0;     // open_replace
  long write_after = -1;    // bytes written to a replacement before writes fail
  int write = 0;            //   ... with this errno
  int sync = 0;             // commit_replace: fsync
  int rename = 0;           // commit_replace: rename
  int remove = 0;           // remove_file
  int close = 0;            // the final close of a replacement or a run's output (NFS, FUSE, quotas)
};
void inject_file_faults(const FileFaults& faults);
// The injected close fault, taken once (0 when none): for the run's outputs.
int take_close_fault();

}  // namespace platform
