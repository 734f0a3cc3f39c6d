// What the tool needs from the operating system, beyond the library: the
// terminal, standard streams, files by path. One implementation per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::cli {

enum class Stream { Out, Err };

// Prepares the standard streams: UTF-8 output on a Windows console; on
// Linux, descriptors 0, 1 and 2 that are closed are opened on /dev/null.
void SetUpStreams();
bool IsTerminal(Stream stream);
// Width of the terminal behind standard error, 80 when it cannot be learnt.
int TerminalColumns();
void Write(Stream stream, std::string_view utf8);

enum class LineResult { Ok, End, TooLong, Failed, NoTerminal };
// One line of standard input, read byte by byte so that nothing beyond the
// line is taken from a shared input, without its LF or CRLF.
LineResult ReadInputLine(char* buffer, size_t capacity, size_t& length);
// Shows the prompt on the controlling terminal and reads one line, as UTF-8,
// with echo off; the terminal is put back as it was, also on a signal.
LineResult ReadTerminalLine(const char* prompt, char* buffer, size_t capacity, size_t& length);

enum class Answer { Yes, No, NoTerminal };
// Asks a yes/no question at the controlling terminal, the answer echoed;
// only "y" or "yes" (any case) is a yes.
Answer AskYesNo(const std::string& question);

// The version of the library this process has loaded (Linux: from the
// loaded file's name, libtarnvault.so.X.Y.Z; Windows: the DLL's version
// resource); nothing when it cannot be learnt.
std::optional<std::string> LoadedLibraryVersion();

// Keeps a region that holds a password out of swap where the system allows
// it (best effort); on Linux also out of core files, and the tool is no
// longer dumpable.
void LockRegion(void* region, size_t length);

enum class Entry { Missing, Present, Unknown };
Entry PathEntry(const std::u16string& path);
bool RemoveFile(const std::u16string& path);
// The path as the driver must get it: absolute, and for an existing file on
// Linux with its links resolved, so that every command names a mounted
// vault the same way. The path as given when that cannot be done.
std::u16string FullPath(const std::u16string& path);
// How many bytes of the file the file system holds (Linux: its allocated
// blocks; Windows: what GetCompressedFileSizeW reports). Nothing when the
// file cannot be looked at.
std::optional<uint64_t> StoredBytes(const std::u16string& path);
// While the tool makes a file: a signal that ends the tool (Ctrl+C) first
// removes the file, if it is the one that appeared after GuardMadeFile, so
// that no half-written vault is left. WatchMadeFile, called while the file is
// being made, notes which file that is. On Windows, where the library holds
// the file unshared, Ctrl+C closes the library's handle of it first; the
// process then ends with exit code 130.
void GuardMadeFile(const std::u16string& path);
void WatchMadeFile();
void ReleaseMadeFile();

// Whether the system uses the drive letter for a drive of its own (Windows;
// never on Linux, where letters are the driver's alone).
bool SystemDriveLetter(char letter);
// Whether the file could be opened for writing: false on a read-only file
// system or without write permission.
bool FileWritable(const std::u16string& path);

// The file under which a mounted vault's disk is served on this machine, if
// the driver serves it as a file and that file is there.
std::optional<std::string> ServedDisk(char letter);

// True when the driver is there but this user may not reach it (Linux: its
// socket refuses us for lack of permission), so that "not running" is not said.
bool DriverRefusesUs();

} // namespace tv::cli
