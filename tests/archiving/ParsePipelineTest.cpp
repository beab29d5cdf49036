// Parsing ahead on several threads: results come back in the order of the jobs, and a pass stores its
// messages in the order of the mbox file whatever each one costs to parse.
#include "archiving/ArchiveWorker.h"
#include "archiving/OrderedPool.h"
#include "shell/VelloranController.h"

#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

// Work that takes longer for some jobs than for others, so that later jobs often finish first.
long busyWork(int n)
{
    volatile long sum = 0;
    for (int i = 0; i < (n % 7) * 20000; ++i) sum = sum + i;
    return sum;
}

struct Local {
    std::thread::id owner = std::this_thread::get_id();
    int jobs = 0;
};

struct Done {
    int job;
    std::thread::id by;
    int jobsOfItsThread;
};

}  // namespace

TEST(OrderedPool, ResultsComeBackInTheOrderOfTheJobs)
{
    OrderedPool<int, Done, Local> pool(3, 4, 1000, [](int& job, Local& local) {
        busyWork(100 - job);
        return Done{job, local.owner, ++local.jobs};
    });
    std::vector<Done> results;
    const auto take = [&](std::optional<Done> d) {
        ASSERT_TRUE(d.has_value());
        results.push_back(*d);
    };
    for (int job = 0; job < 100; ++job) {
        while (pool.full()) take(pool.takeNext());
        pool.push(job, 1);
        while (auto d = pool.takeReady()) results.push_back(*d);
    }
    while (!pool.empty()) take(pool.takeNext());
    EXPECT_FALSE(pool.takeNext().has_value());

    ASSERT_EQ(results.size(), 100u);
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(results[size_t(i)].job, i);
        threads.insert(results[size_t(i)].by);
    }
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);  // the consumer never parses
}

TEST(OrderedPool, LimitsWhatIsAheadButAlwaysTakesOneJob)
{
    OrderedPool<int, int, Local> pool(2, 3, 100, [](int& job, Local&) { return job; });
    EXPECT_FALSE(pool.full());
    pool.push(1, 500);  // heavier than the limit on its own
    EXPECT_TRUE(pool.full());
    EXPECT_EQ(pool.takeNext(), 1);
    EXPECT_FALSE(pool.full());
    for (int job = 2; job <= 4; ++job) pool.push(job, 1);
    EXPECT_TRUE(pool.full());  // three jobs ahead
    EXPECT_EQ(pool.takeNext(), 2);
    EXPECT_FALSE(pool.full());
}

TEST(OrderedPool, AProducerThreadWaitsForRoomAndStopsWhenTheConsumerDoes)
{
    // Results in job order, and never more than three jobs ahead of the consumer.
    OrderedPool<int, int, Local> pool(3, 3, 1000, [](int& job, Local&) {
        busyWork(50 - job);
        return job;
    });
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int job = 0; job < 50; ++job) {
            ASSERT_TRUE(pool.pushWhenRoom(job, 1));
            ++pushed;
        }
        pool.endInput();
    });
    std::vector<int> taken;
    while (auto r = pool.takeNextUntilEnd()) {
        EXPECT_LE(pushed.load() - int(taken.size()), 4);  // three waiting, and one pushed as this one was taken
        taken.push_back(*r);
    }
    producer.join();
    ASSERT_EQ(taken.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(taken[size_t(i)], i);

    // A producer waiting for room is let go once the consumer stops taking; later jobs are refused, and what
    // was handed over before still comes back.
    OrderedPool<int, int, Local> stopped(1, 1, 1000, [](int& job, Local&) { return job; });
    ASSERT_TRUE(stopped.pushWhenRoom(1));
    std::thread waiting([&] {
        EXPECT_FALSE(stopped.pushWhenRoom(2));  // full until the consumer stops
        EXPECT_FALSE(stopped.pushWhenRoom(3));
        stopped.endInput();
    });
    stopped.stopInput();
    waiting.join();
    EXPECT_EQ(stopped.takeNextUntilEnd(), 1);
    EXPECT_FALSE(stopped.takeNextUntilEnd().has_value());
}

TEST(ParsePipeline, MboxMessagesAreStoredInTheirFileOrder)
{
    TestHome home;
    PlatformDouble platform;
    VelloranController controller(platform, {"velloran"});
    controller.settingsUi->dbPath->setText(home.file("archive.db"));
    controller.openDatabase();
    ASSERT_TRUE(controller.archiveDb.isOpen());

    // Every fifth message carries a large attachment, so that its parse takes much longer than the next one's.
    QByteArray mbox;
    QStringList subjects;
    for (int i = 0; i < 300; ++i) {
        const QByteArray subject = "message " + QByteArray::number(i);
        subjects << QString::fromLatin1(subject);
        mbox += "From sender@example.com Mon Jul  1 10:00:00 2024\nFrom: sender@example.com\nTo: r@example.org\n"
                "Subject: " + subject + "\nDate: Mon, 01 Jul 2024 10:" + QByteArray::number(i / 60).rightJustified(2, '0') +
                ":" + QByteArray::number(i % 60).rightJustified(2, '0') + " +0000\n";
        if (i % 5 == 0) {
            mbox += "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
                    "Body " + subject + "\n--b\nContent-Type: application/octet-stream; name=\"a.bin\"\n"
                    "Content-Transfer-Encoding: base64\n\n" + QByteArray(200000, 'x').toBase64() + "\n--b--\n\n";
        } else {
            mbox += "\nBody " + subject + "\n\n";
        }
    }
    RunSettings s;
    s.mboxMode = 1;
    s.sources = {home.write("big.mbox", mbox)};
    s.archiveBeginDate = "1901-01-01 00:00:00";
    s.archiveEndDate = "2050-12-31 23:59:59";
    ArchiveWorker worker(controller, s, {});
    worker.getEmailPaths();

    QStringList stored;
    controller.archiveDb.exec("SELECT subj_fld, numAttach FROM email ORDER BY id", [&](const Row& r) {
        stored << QString::fromUtf8(r.text(0));
        EXPECT_EQ(QByteArray(r.text(1)), stored.size() % 5 == 1 ? "1" : "0") << stored.last().toStdString();
        return 0;
    });
    EXPECT_EQ(stored, subjects);
    EXPECT_EQ(worker.counters.archivedCount, 300);
    EXPECT_EQ(worker.msg.currentMailbox, s.sources.first());
}
