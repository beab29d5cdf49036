#pragma once
// From one message source (a file of the source walk, or a message cut out of an mbox file) to the
// current message: the file steps, the parse of each message, and the rules that skip a message.
#include "archiving/ArchiveWorker.h"
#include "archiving/MimeMessage.h"
#include "archiving/OrderedPool.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the file steps make of one source.
struct MessageSource {
    QString path;          // the message file; empty for a message from the mbox splitter
    QString mailboxName;
    bool fromFile = false;  // the path was taken: it becomes the current file path
    bool read = false;      // the file could be read: the debug log names it
    QString readError;      // why it could not be: the store log names it
    // The identity of the file that was read, taken from the open file before and after the read; none when
    // the two differ (it changed while it was read) or nothing was read.
    std::optional<FileIdentity> readIdentity;
    std::vector<QByteArray> texts;         // the messages to parse, in order; none leaves nothing to do
    std::vector<QByteArray> partialParts;  // a partial download's parts, taken in order by placeholders
};

// Reads the file as one message, or takes `mboxText` while an mbox file is being split. Line ends are normalised; a partial download is completed from its attachment
// folder, and the parts of it that Mail keeps beside it are collected.
MessageSource readMessageSource(const SourceFile& file, bool mboxMode, bool mboxSplitting, QByteArray mboxText);

// The mailbox name with the store path of the first account it contains replaced by the account's name.
QString mailboxWithAccountName(QString mailbox, const std::vector<MailAccount>& accounts);

enum class MessageVerdict {
    Skipped,  // left out for its date (undated, or outside a chosen window): counted as outside the dates
    Empty,    // counted, but nothing to store
    Store,    // counted, and to be stored
};

// What the messages of one source share.
struct MessageContext {
    const RunSettings& settings;
    const MessageSource& source;
    bool mboxSplitting = false;
    size_t partialCounter = 0;  // the next entry of source.partialParts not yet taken
    double now = 0;             // seconds since the epoch, for telling undated messages
    QString datedFile{};        // the file whose modification time dates a message that gives no date at all
    QStringList storeLogLines{};  // what parsing its messages found to tell in the store log
};

// Fills `msg` from one message text. currentFilePath is left alone, and so is currentMailbox while an mbox
// file is being split.
MessageVerdict parseMessage(QByteArray text, CurrentMessage& msg, MimeMessage& mime, MessageContext& context);

// One message source of the walk, as it is handed to a parsing thread.
struct SourceJob {
    SourceFile source;      // the file, and its mailbox name
    bool mboxMode = false;
    bool mboxSplitting = false;
    QByteArray mboxText;    // the message cut out of an mbox file while splitting
    std::vector<QByteArray> mboxTexts;  // or several of them, in file order
    QString mboxMailbox;    // the mailbox of a message cut out of an mbox file
    int importFile = -1;    // the import ledger's number of the file it comes from (ArchiveWorker::importLedger)
    QString readError;      // instead of messages: why the mbox file could not be read
    QStringList storeLogLines;  // what the splitter passed over, for the store log
    bool notMail = false;   // instead of messages: the file is not mail, and is left alone
};

struct ParsedMessage {
    MessageVerdict verdict = MessageVerdict::Skipped;
    CurrentMessage msg;
};

// What the parse of one source leaves for the pass to count and store, in order; a message left out for its
// date keeps only its verdict.
struct ParsedSource {
    QString path;
    bool fromFile = false;
    bool read = false;
    QString readError;
    std::optional<FileIdentity> readIdentity;
    int importFile = -1;
    std::vector<ParsedMessage> messages;
    QStringList storeLogLines;
    bool notMail = false;
};

// The file steps and the parse of every message of one source. Needs nothing of the pass but its settings,
// so that it may run on any thread, with that thread's own MIME parser.
ParsedSource parseSource(SourceJob& job, const RunSettings& settings, MimeMessage& mime);

// The threads that parse a pass's sources ahead of it, each with its own MIME parser.
class ParsePool : public OrderedPool<SourceJob, ParsedSource, MimeMessage> {
public:
    using OrderedPool::OrderedPool;
};
