// Reading a mail folder, MH or Maildir, into one Shuriken mailbox: each
// message file becomes a delimiter line and the message, in delivery order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kanji/kanji.h"
#include "mailbox/mail_io.h"
#include "platform/platform.h"

enum class FolderKind { mh, maildir };

// A Maildir has both a cur and a new subdirectory; any other directory is
// read as an MH folder.
FolderKind folder_kind(const std::string& folder);

// MH messages are the files whose names are all digits.
bool is_mh_message_name(std::string_view name);

// Maildir messages are the files of new/ and cur/ whose names do not start with '.'.
bool is_maildir_message_name(std::string_view name);

// A Maildir name without its info (":2,FLAGS", or "!2,FLAGS" / ";2,FLAGS" in
// names copied to Windows): what stays when a message moves or is flagged.
std::string_view maildir_unique(std::string_view name);

// Delivery order. MH: by number (10 after 9). Maildir: names that start with a
// decimal number (the delivery time) by that number, then by name; the names
// without one after those, by name. A Maildir name is compared by its unique
// part first and its info last, with ':', '!' and ';' before the info taken
// alike, so a message keeps its place when it is read or flagged and a copy on
// Windows orders as the original.
bool comes_before(std::string_view a, std::string_view b, FolderKind kind);
void sort_message_names(std::vector<std::string>& names, FolderKind kind);

// What framing one message wrote.
enum class MessageFrame { empty, written, envelope_dropped };

// Writes the message that r reads as one delimiter line and its lines: a first
// line that is a separator line is dropped, every other line kept; a last line
// without a line end gets one. Writes nothing for a message with no byte.
MessageFrame frame_message(MailReader& r, MailWriter& w);

// How the folder reader lists a directory: list_directory, or a stand-in that
// lets tests change the folder between listing and reading.
struct FolderLister {
  bool (*list)(void* context, const char* dir, DirectoryVisitor each, void* each_context);
  void* context;
};
FolderLister system_lister();

struct FolderResult {
  RewriteStatus status = RewriteStatus::converted;
  size_t messages = 0;           // delimiter lines written
  size_t empty_files = 0;        // message files skipped for holding nothing
  size_t envelopes_dropped = 0;  // first lines dropped as separator lines
  std::string path;              // the folder or message file a failure concerns; empty for the output
};

// Rewrites every message of folder onto out, through convert when it is not
// null. out is opened at the first message that holds a byte: a folder
// without one is no_data and opens nothing. A message that cannot be found
// when it is read (a Maildir message is looked for in cur/ first, where it
// goes when read) fails with open_failed, one that cannot be read with
// read_failed; path then names it.
FolderResult rewrite_folder(const std::string& folder, MailboxOutput out, NkfConvertFunction convert,
                            FolderLister lister);

// The name the output is called after: the last component of path, trailing
// separators ignored; empty for ".", ".." or a path without a component.
std::string folder_name(std::string_view path, const LeadBytes& lead);
