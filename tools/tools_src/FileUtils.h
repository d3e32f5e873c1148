#pragma once
// Files and directories, and where the program's own files live.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/tools_src/FileTime.h"

// Creates, from the top, every missing directory level of the directory part of `path` (the text
// up to its last separator), each with `mode` less the umask: private unless the caller says
// otherwise, as the folders the program makes for itself hold settings, values, keys and logs. Stops
// at the first level that neither exists nor can be made and returns false then; also (EACCES) at
// another user's link on the way, and where a level would be made in another user's folder.
bool CreateDirectories(const char* path, unsigned mode = 0700);
// The same for a folder the program keeps for itself (LOGS, PrjBck, data, the key's folder): where the
// folder of `path` stood already and its group or others may write it (an older version made it as the
// umask said), that write access is taken away as from the program's own files, and told once
// (TellOwnFileNotice, `toDailyLog` as there); a folder that cannot lose it (root's, or on a read-only
// file system) is told with what would mend it. What is told is also added to `told` when given (the
// daily log writes it into its first file in that folder).
bool CreateOwnFolder(const char* path, bool toDailyLog = true, std::vector<std::string>* told = nullptr);

bool FileExists(const char* path);
bool DirectoryExists(const char* path);
// Opens a file as the C runtime's fopen does; null on failure or for a null path. A file opened
// only for reading must be a regular file (OpenFileForReading); one opened for writing, appending or
// updating is opened as OpenFileForWriting opens it ("r+" only an existing one).
FILE* OpenFile(const char* path, const char* mode);
// Opens an existing regular file for reading. The open does not wait on a FIFO put in the file's
// place (it would wait for a writer for ever), and anything but a regular file fails with EINVAL.
// The descriptor, or -1 with errno set.
int OpenFileForReading(const char* path);

// False when `path` is a symbolic link owned by another user than this one or root. Such a link is
// not followed (as the kernel does in sticky shared folders): in a folder others can write it would
// let them choose which file this program replaces or where it writes.
bool LinkMayBeFollowed(const char* path);

// True when the folder, or the link that names it, belongs to another user than this one or root. A
// folder the program picks for itself (LOGS, PrjBck, the key folder) is then not used: its owner can
// read, swap or remove whatever goes in.
bool IsOthersFolder(const char* folder);

// Why this program does not write at `path` (`existing`: the status of the file there, null for a
// file still to be made), or null when it may. In a folder everyone may write, a file another user
// owns (not this user, root or the folder's owner) was put there by them and they would read what
// goes in; the kernel's protected_regular refuses it in sticky folders, this everywhere. A file with a
// second name there may be anyone's file under another name. A folder another user made in a folder
// everyone may write holds whatever they choose, and so does every folder below it; their link on
// the way to the file chooses where it goes. Every writer asks this: the opener below and the safe
// writer of saves.
const char* WriteRefusal(const char* path, const struct stat* existing);

// What the opener below found at `path` that it never writes into, as words that follow the path
// ("is a link: it is not written through", "is not a regular file", or what WriteRefusal says), or
// null when nothing there stops it for good.
const char* WhyNotWrittenThere(const char* path);

// Files the program keeps for itself (its settings, the NV capture, a simulated device's saved
// values, the user's key, caches and logs), as opposed to files the user names (a project, a program
// file), are read and written only where no other user could have chosen what they hold. Why such a
// file is neither read nor written at `path` (words that follow the path), or null when it may be:
// it sits in a folder of another user or below their link or folder in a folder everyone may write,
// it belongs to another user, it is not a regular file (a FIFO), it is a link or has a second name
// (a hard link) in a folder others may write, or it is root's and others may write it (this user
// cannot take that access away; a file of this user's that others may write is mended when it is
// opened, below). A missing file is no refusal.
const char* OwnFileRefusal(const char* path);
// The refusal of a file others than its owner may write that the program cannot mend: the words
// OwnFileRefusal gives, which TellOwnFileRefusal follows with "chmod go-w PATH" (on a read-only file
// system, where no mode changes, with what can mend it there).
extern const char* const kOthersMayWriteRefusal;
// The refusal of a file of the program's own that this user may not open (root's, left by a run with
// sudo): OpenOwnFileForReading tells it with AccessFailureText.
extern const char* const kUnreachableRefusal;
// Tells once in the process (TellOwnFileNotice: the program's messages, standard error, the window's
// log pane) that the file is neither read nor written, why, and how to mend it: a remedy that moves
// the file names the setting that chooses its place (TRELVO_HOME for the program's home, XDG_CONFIG_HOME
// for the key and the registry store).
void TellOwnFileRefusal(const char* path, const char* why);
// The path, the system's text for `error` met there, what stops this user (the file, or the first folder
// on its way, that another user owns: a run with sudo leaves root's; or a read-only file system) and what
// gives access back, as one line: "PATH (Permission denied): it belongs to root (mode 0600), as a run
// with sudo leaves it; give it back: sudo chown "$USER" PATH". `failed` follows the path ("cannot be
// read").
std::string AccessFailureText(const char* path, const char* failed, int error);
// Opens a file the program keeps for itself for reading: refused (EACCES, told by
// TellOwnFileRefusal, and `refused` set to the words when given) as OwnFileRefusal says, and where this
// user may not open it (kUnreachableRefusal, told with its owner: AccessFailureText), and the
// open file is checked once more. A file of this user's that its group or others may write loses
// their write access, and that is told once (what it holds may not be what the program wrote);
// where that cannot be done (chmod fails) it is refused, unless the only other writer is the
// user's private group (a group of the user's name with no other member, the usual group of a
// umask 002 system), which is no other user. A file that holds a `secret` (a key) loses every access
// of group and others. Otherwise as OpenFileForReading. The descriptor, or -1 with errno set.
int OpenOwnFileForReading(const char* path, const char** refused = nullptr, bool secret = false);
// Opens a file the program keeps for itself for writing, by the rules of OpenFileForWriting (with
// `mustBeNew`, anything at the name fails with EEXIST): a new one is made 0600 whatever the umask; an
// existing one, emptied, loses the write access of group and others first (nothing it held is read, so that
// is not told). Refused (EACCES, `refused` set to the words) as OpenOwnFileForReading refuses; the caller
// tells it (the daily log cannot tell through itself). The descriptor, or -1 with errno set.
int OpenOwnFileForWriting(const char* path, bool mustBeNew, const char** refused = nullptr);
// The same as a stream: mode "r"/"rb" reads as OpenOwnFileForReading; "w"/"wb" writes as
// OpenOwnFileForWriting; any other mode checks the path first and then opens as OpenFile does. Null
// with errno set.
FILE* OpenOwnFile(const char* path, const char* mode);
// Tells once in the process, as TellOwnFileRefusal does, that the program took access of group and
// others from its own file `path` (mode `was`, now `now`), and which.
void TellOwnFileMended(const char* path, unsigned was, unsigned now);

// Opens `path` for writing and never through a symbolic link in its last part: in a folder other
// users can write, a link (even one that points nowhere yet) would let them choose where this
// program writes. Only a regular file is written, and a new one is made with O_EXCL. With
// `mustBeNew` an existing name fails with EEXIST; otherwise an existing file is emptied, unless
// WriteRefusal refuses it (EACCES, the file left as it was). New files get `mode` less the umask. The
// descriptor, or -1 with errno set.
int OpenFileForWriting(const char* path, bool mustBeNew, unsigned mode = 0666);
// The same as a stream for binary writing ("wb"); null with errno set.
FILE* OpenStreamForWriting(const char* path);
// The same for a file that holds a secret (a password, a digest, a key): a new file is made 0600
// whatever the umask, and an existing one of this user's loses every access of group and others
// before anything is written. Null with errno set.
FILE* OpenPrivateStreamForWriting(const char* path);
// Reads an open file from where it stands to its end into `bytes`; false with errno set when a read
// fails, and (EFBIG) when it holds more than `most` bytes.
bool ReadToEnd(int fd, size_t most, std::string* bytes);
// Opens an existing regular file for reading and writing, by the same rules, and empties nothing.
int OpenFileForUpdate(const char* path);

// The file's last-write time (UTC); for a missing file the local time now (and false).
bool FileWriteTime(SYSTEMTIME* out, const char* path);

// Parts (PathParts bits: 1 drive, 2 directory, 4 file name, 8 extension) of the program's own path.
// The directory is $TRELVO_HOME (with a trailing "/") when that is set, else the executable's
// folder. The text is a buffer of the calling thread, valid until its next call.
const char* ExePathPart(uint32_t parts);

// The process's private memory now minus what it was when the program started, in bytes.
int64_t PrivateBytesSinceStart();
// The process's private memory now, in bytes (0 when it cannot be read).
int64_t PrivateBytesNow();
