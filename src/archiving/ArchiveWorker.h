#pragma once
// The archive worker: one thread per pass of an archive run. It owns the run's settings snapshot and the
// current message; the main thread gets only copies (progress, alerts, the end of the run).
#include "archiving/GuardedPaths.h"
#include "archiving/ImportLedger.h"
#include "archiving/MailAccount.h"
#include "archiving/TagRules.h"
#include "store/Sqlite.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class VelloranController;

// One attachment as parsed: content type, file name ("noname" when the message gives none), bytes.
struct ParsedAttachment {
    QString type;
    QString fileName;
    QByteArray content;
};

// The fields of the message being archived; emptied at the start of each message.
struct CurrentMessage {
    QByteArray rawSource;      // the message's own bytes after line-end normalisation
    QString headingsText;
    QString fromString;
    QString toString;
    QString subjectString;
    QString dateString;        // "%Y-%m-%d %H:%M:%S", local time
    QString bodyText;
    QString htmlBody;
    std::vector<ParsedAttachment> attachmentList;
    int htmlVersionAdded = 0;
    QString attachContentsText;
    QString attachNamesText;
    QString currentMailbox;
    QString currentFilePath;
    QString tagCategory;
    QString tagKeywords;
    QString mailTagsKeywords;
    QString tagNotes;
    QString tagPriority;
};


// A file the walk hands on, with the mailbox name derived from its path: each a value of its own, so that no
// character of a file's name can make it read as another file.
struct SourceFile {
    QString path;
    QString mailboxName;
    // It lies below its source inside a folder named Attachments: there Mail keeps the attachments of its
    // messages, which are no messages of their own.
    bool inAttachmentsFolder = false;
};

// What a pass needs of the controller's settings, copied on the main thread before the thread starts.
struct RunSettings {
    int mboxMode = 0;
    int mailboxesState = 0;
    int postbox = 0;
    int trashState = 0;
    int junkState = 0;
    int attachState = 1;
    int largeAttachState = 0;
    float largeAttachLimit = 0;
    int skipDupsState = 0;
    int scheduledRun = 0;
    int debugLog = 0;
    QString archiveBeginDate;
    QString archiveEndDate;
    QString homePath;
    QString mailRoot;
    int mailStoreVersion = 0;
    QStringList sources;            // the pass's sources (mbox paths, mailbox paths or account folders)
    QString importFolderPath;       // "~" expanded: the one path the import pass reads and deletes in
    int deleteImportFilesPending = 0;
    GuardedPaths guarded;           // never read as mail nor deleted
    QVariantList tagRules;
    std::vector<MailAccount> mailAccounts;
    QString storeLogPath;
    QString debugLogPath;
    QString archivePath;  // as the user named it, for what the run says about the file
    QString archiveChecksPath;  // the list of the archives' last passed checks (archiving/ArchiveChecks.h)
};

// An index dropped for a first import, built again from its own statement at the end.
struct SetAsideIndex {
    QString name;
    QString statement;
};

// What a pass adds up; handed to the main thread at its end.
struct RunCounters {
    int archivedCount = 0;
    int duplicateCount = 0;
    int firstNewId = 999999;
    int lastNewId = 0;
    int listCount = 0;
    QString duplicateLogText;
    int outsideDates = 0;  // messages left out for their date by a chosen window
    int unreadFiles = 0;   // files that could not be opened or read
    int keptFiles = 0;     // import-folder files kept because not all of their mail is in the archive
    int notMailFiles = 0;  // files of an mbox run or the import folder that are not mail
    int notStored = 0;     // messages that could not be written to the archive
};

// What the walk leaves out for the names of the folders a file lies in, told in the store log at the end of the
// pass: the Mail store's mailboxes by name, the files of an mbox run or the import folder one by one.
struct PassedOver {
    std::vector<std::pair<QString, QString>> mailboxes;  // mailbox, why; each once, in walk order
    QStringList files;                                   // "path (why)", in walk order
};

class ArchiveWorker : public QThread {
    Q_OBJECT
public:
    ArchiveWorker(VelloranController& controller, RunSettings settings, RunCounters counters,
                  QObject* parent = nullptr);
    ~ArchiveWorker() override;

    void run() override;  // getEmailPaths, then the end of the run on the main thread

    // The pass, in the order the files arrive.
    void getEmailPaths();
    void doMboxFile();
    // Has the file that doMboxFile could not open or read to its end named in the store log and counted.
    void unreadMboxFile(const QString& error);
    // Hands the current source to the parsing threads.
    void doOneEmail();
    // Hands one job to the parsing threads: from the splitting stage it waits for room; on the storing
    // thread itself it stores what is done first. False once the pass stops taking jobs (Cancel).
    bool handOver(struct SourceJob job, std::size_t weight);
    void startParsing();
    // The walk and the split: the stage that feeds the parsing threads. Answers whether it stopped early.
    bool walkSources();
    // Without a splitting stage: waits for every source handed over and stores it.
    void finishParsing();
    void storeParsed(struct ParsedSource& parsed);
    // storeEmail, then what the message put into the archive is noted: for its batch, which may yet be rolled
    // back, and for the import folder's file it came from (-1 for none).
    void storeAndNote(int importFile);
    void storeEmail();
    // Whether a stored raw source gives back a message's bytes (its date, from and to as parsed). The candidates
    // are the duplicate test's: the stored rows with the same date, to and from.
    bool archiveHoldsRawSource(const QString& date, const QString& from, const QString& to, const QByteArray& raw);
    // Applies the active tag rules to the current message; answers true when a rule excludes it.
    bool checkTagRules();
    void doAttachment(qint64 emailId);
    // After the pass's last commit: deletes the import folder's files whose every message is in the archive,
    // unless the pass was cancelled or failed; names the others in the store log.
    void deleteArchivedImportFiles();
    // Into an empty archive: drops the email indexes into setAside, for rebuildIndexes after the load, and
    // starts passHeaders. Otherwise nothing.
    void setAsideSearchIndexes();
    void rebuildIndexes();
    // SQLite's quick check of the archive, at most once a day (the time of the last one that passed is kept):
    // a damaged archive fails the run before it deletes anything or says it is done.
    void checkArchiveOnceADay();
    // Fails the pass when a statement of the run has found the archive damaged (Database::damageCode), or when
    // the check did (problem given): said as "PATH is damaged (...). Restore it from a copy."
    void failOnDamagedArchive(const QString& problem = {});
    // From another thread: interrupts at once the statement that may take minutes (the archive check, an index
    // build), and nothing else.
    void interruptLongStatement();
    // The pass's last commit, and the counts and failure it leaves.
    void finishBatches();
    // A damaged archive, or a file that is no database, fails every message alike: the pass stops at the first
    // and the run ends saying so, once.
    void stopOnDamagedArchive();
    // Builds coverindex now and leaves the duplicate test to it: passHeaders has grown to its limit.
    void endPassHeaders();

    // One line to the store log / debug log (nothing when the file could not be opened).
    void storeLog(const QString& line);
    void debugLogLine(const QString& line);

    VelloranController& controller;
    Database& db;
    RunSettings settings;
    RunCounters counters;
    CurrentMessage msg;
    SourceFile currentSource;    // the file the walk is on
    int mboxSplitting = 0;
    QByteArray mboxMessageText;  // the message cut out of an mbox file
    QString splitMailbox;        // the mailbox of the messages cut out of the mbox file being split
    std::unique_ptr<QFile> storeLogFile;
    std::unique_ptr<QFile> debugLogFile;
    bool importFilesDeleted = false;  // the delete step ran; read by the end of the run on the main thread
    // Set once Cancel has been seen: nothing further is stored, no later pass starts. Read by the end of the run.
    std::atomic<bool> cancelled{false};
    // Set by the main thread when a signal ends the process: what is left of the run (an index build) is left to
    // the next start.
    std::atomic<bool> processEnding{false};
    // Set when a batch could not be committed: the pass stops as on Cancel, and the run ends saying why
    // (storeFailure, written before the flag).
    std::atomic<bool> storeFailed{false};
    QString storeFailure;
    // Takes a pending Cancel (and clears the request); answers whether the pass is to stop.
    bool cancelRequested();
    // The files of the import folder that the walk reads in a pass that is to delete them.
    ImportLedger importLedger;
    int currentImportFile = -1;  // the ledger's number of the file the walk is on; -1 for any other file
    // Written by the walk; read once the walk has ended.
    PassedOver passedOver;
    // Puts what the walk passed over into the store log.
    void logPassedOver();
    // The pass's transactions (archiving/BatchCommitter.h): set up by run() before the walk and finished
    // after it; without one every statement of storeEmail commits by itself.
    std::shared_ptr<class BatchCommitter> committer;
    // The parsing threads, started at the first source and stopped when the walk is done.
    std::unique_ptr<class ParsePool> parsing;
    // Set while the walk runs as a stage of its own, feeding the parsing threads while this thread stores.
    bool feeding = false;
    // The tag rules of the pass, read from their dictionaries once, at the first message.
    std::vector<TagRule> tagRuleList;
    bool tagRulesRead = false;
    std::vector<SetAsideIndex> setAside;
    // Only in a pass into an empty archive, whose messages can only duplicate one another: the ids stored so far
    // by a hash of their date, to and from, so that the duplicate test needs no index during the load. About
    // 40 bytes each: at the limit, endPassHeaders hands the test back to coverindex, so memory stays bounded.
    std::optional<std::unordered_multimap<quint64, qint64>> passHeaders;
    std::size_t passHeadersLimit = 500000;
    // Set while the statement that interruptLongStatement may end runs; the mutex keeps an interrupt from
    // landing on the statement after it.
    std::mutex longStatementMutex;
    bool inLongStatement = false;
    QElapsedTimer progressClock;  // since the last progress update sent to the main thread
};
