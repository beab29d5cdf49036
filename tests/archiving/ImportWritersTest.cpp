// Another program at work on a file of the import folder: one that holds it open for writing, one that has
// locked it (an fcntl lock of a process or of an open file, a flock lock, or a NAME.lock file beside it). Each
// is a child process that does its part and keeps it until the test lets it go.
#include "archiving/ImportLedger.h"

#include "LocalZone.h"
#include "ScheduledRun.h"
#include "TestHelpers.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child process that opens the file and does `hold` on the descriptor (nothing when it is not given), then keeps
// both until destroyed.
class OtherProgram {
public:
    OtherProgram(const QString& path, int openFlags, const std::function<bool(int)>& hold)
    {
        const QByteArray name = QFile::encodeName(path);
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls here: the child of a threaded process.
            ::close(ready_[0]);
            ::close(release_[1]);
            const int fd = ::open(name.constData(), openFlags | O_CLOEXEC);
            const char answer = fd >= 0 && (!hold || hold(fd)) ? '1' : '0';
            if (::write(ready_[1], &answer, 1) != 1) ::_exit(1);
            char go = 0;
            while (::read(release_[0], &go, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready_[1]);
        ::close(release_[0]);
        char answer = 0;
        while (pid_ > 0 && ::read(ready_[0], &answer, 1) < 0 && errno == EINTR) {
        }
        ::close(ready_[0]);
        atWork_ = answer == '1';
    }
    ~OtherProgram()
    {
        ::close(release_[1]);  // the child reads the end of the pipe and ends
        int status = 0;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    bool atWork() const { return atWork_; }

private:
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool atWork_ = false;
};

bool fcntlLock(int fd, int command, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, command, &lock) == 0;
}

}  // namespace

// Each way another program shows that it is at work on a file, and what does not show it.
TEST(ImportWriters, AFileOpenForWritingOrLockedByAnotherProgramIsNamed)
{
    const QString open = QStringLiteral("another program holds it open for writing");
    const QString locked = QStringLiteral("another program has locked it");
    struct Case {
        const char* name;
        int openFlags;
        std::function<bool(int)> hold;
        QString why;  // empty: nothing shows
    };
    const Case cases[] = {
        {"open for writing", O_WRONLY, {}, open},
        {"open for appending", O_WRONLY | O_APPEND, {}, open},
        {"open for reading and writing", O_RDWR, {}, open},
        {"open for reading", O_RDONLY, {}, {}},
        {"a process's fcntl lock", O_RDONLY, [](int fd) { return fcntlLock(fd, F_SETLK, F_RDLCK); }, locked},
        {"an open file's fcntl lock", O_RDONLY, [](int fd) { return fcntlLock(fd, F_OFD_SETLK, F_RDLCK); }, locked},
        {"an exclusive flock lock", O_RDONLY, [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, locked},
        {"a shared flock lock", O_RDONLY, [](int fd) { return ::flock(fd, LOCK_SH | LOCK_NB) == 0; }, locked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        const QString path = home.write("Import/inbox.mbox", "From a@example.org Mon Jan  1 10:00:00 2024\n");
        home.write("Import/other.mbox", "another file\n");
        EXPECT_EQ(otherWriterOf(path), QString());
        {
            OtherProgram program(path, c.openFlags, c.hold);
            ASSERT_TRUE(program.atWork());
            EXPECT_EQ(otherWriterOf(path), c.why);
            // Only that file.
            EXPECT_EQ(otherWriterOf(home.file("Import/other.mbox")), QString());
        }
        EXPECT_EQ(otherWriterOf(path), QString());
    }
}

// A lock file beside a file says that a program is at work on it; this program's own descriptors say nothing, as it
// only ever reads the file.
TEST(ImportWriters, ALockFileBesideItCountsThisProgramsOwnDescriptorsDoNot)
{
    TestHome home;
    const QString path = home.write("Import/inbox.mbox", "x\n");
    home.write("Import/inbox.mbox.lock", "");
    EXPECT_EQ(otherWriterOf(path), "another program has locked it with inbox.mbox.lock beside it");
    ASSERT_TRUE(QFile::remove(path + ".lock"));
    QFile own(path);
    ASSERT_TRUE(own.open(QIODevice::Append));
    EXPECT_EQ(otherWriterOf(path), QString());
}

// A file read whole stays all the same when, as it is to be deleted, another program is at work on it; once that
// program is done, it goes.
TEST(ImportWriters, AFileAnotherProgramIsAtWorkOnIsNotDeleted)
{
    TestHome home;
    const QString path = home.write("Import/inbox.mbox", "read\n");
    const auto readWhole = [&](ImportLedger& ledger) {
        const std::optional<FileIdentity> found = identityOf(path);
        ASSERT_TRUE(found);
        const int file = ledger.noteRead(path, *found);
        ledger.noteYield(file, 1, true, found);
        ledger.noteArchived(file);
    };
    {
        OtherProgram program(path, O_RDWR, {});
        ASSERT_TRUE(program.atWork());
        ImportLedger ledger;
        readWhole(ledger);
        const std::vector<ImportLedger::Kept> kept = ledger.deleteArchivedFiles();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].why, "another program holds it open for writing");
        EXPECT_EQ(fileBytes(path), "read\n");
    }
    {
        // It opens the file between the move to a private name and the delete.
        std::unique_ptr<OtherProgram> program;
        ImportLedger ledger;
        readWhole(ledger);
        ledger.afterMove = [&](const QString&, const QString& moved) {
            program = std::make_unique<OtherProgram>(moved, O_RDONLY,
                                                     [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; });
        };
        const std::vector<ImportLedger::Kept> kept = ledger.deleteArchivedFiles();
        ASSERT_TRUE(program && program->atWork());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].why, "another program has locked it");
        EXPECT_EQ(fileBytes(path), "read\n");
    }
    ImportLedger ledger;
    readWhole(ledger);
    EXPECT_TRUE(ledger.deleteArchivedFiles().empty());
    EXPECT_FALSE(QFile::exists(path));
}

// Without the delete, a file that another program is writing is not read either: what it holds now would be
// stored cut short, and its whole messages taken later for duplicates of that. The log says it is left.
TEST(ImportWriters, WithoutTheDeleteAFileBeingWrittenIsLeftForALaterRun)
{
    LocalZone zone("UTC0");
    TestHome home;
    const QString dbPath = home.file("archive.db");
    const QString folder = home.file("Import");
    const QByteArray busy = "From: Ann <ann@example.org>\nTo: reader@example.com\nSubject: Busy\n"
                            "Date: Mon, 01 Jul 2024 10:00:00 +0000\n\nHalf of";
    const QByteArray ready = "From: Ann <ann@example.org>\nTo: reader@example.com\nSubject: Ready\n"
                             "Date: Mon, 01 Jul 2024 11:00:00 +0000\n\nAll of it.\n";
    const QString busyPath = home.write("Import/busy.eml", busy);
    home.write("Import/ready.eml", ready);
    saveImportSettings(dbPath, folder);
    {
        Database db;
        ASSERT_EQ(db.open(dbPath), SQLITE_OK);
        ASSERT_EQ(db.exec("UPDATE settings SET deleteFolderState=0"), SQLITE_OK);
    }
    OtherProgram program(busyPath, O_WRONLY | O_APPEND, {});
    ASSERT_TRUE(program.atWork());

    QProcess velloran;
    startScheduled(velloran, home);
    ASSERT_TRUE(velloran.waitForFinished(kHangGuardMs));
    EXPECT_EQ(velloran.exitCode(), 0);
    QStringList subjects;
    Database db;
    ASSERT_EQ(db.open(dbPath), SQLITE_OK);
    db.exec("SELECT subj_fld FROM email", [&](const Row& r) {
        subjects << QString::fromUtf8(r.bytes(0));
        return 0;
    });
    EXPECT_EQ(subjects, QStringList({"Ready"}));
    EXPECT_EQ(fileBytes(busyPath), busy);
    EXPECT_EQ(fileBytes(folder + "/ready.eml"), ready);
    const QString log = QString::fromUtf8(fileBytes(dbPath + ".storelog"));
    EXPECT_TRUE(log.contains("Left for a later run: " + busyPath + " (another program holds it open for writing)\n"))
        << log.toStdString();
}
