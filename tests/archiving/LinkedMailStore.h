#pragma once
// A Mail store reached through links, built in a test's home: ~/Library/Mail/V10 is a link to the store's real
// folder; the account Home is a link to a folder outside the store, and "Home copy" a second link to it; Work's
// Sent mailbox is a link; links lead back up the tree (to Work, to V10 itself, to the home folder); and a mailbox
// nested in Work's INBOX has a name that is not UTF-8. Message n (1 to 5) lies in:
//   1 V10/Work/INBOX.mbox   2 V10/Work/Sent Messages.mbox   3 V10/Home/INBOX.mbox   4 V10/Home/Archive.mbox
//   5 V10/Work/INBOX.mbox/Caf\xE9.mbox
#include "TestHome.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

inline void buildLinkedStore(const TestHome& home, const std::function<QByteArray(int n)>& message)
{
    home.write("Real/V10/Work/INBOX.mbox/Messages/1.emlx", message(1));
    home.write("Shared/Sent.mbox/Messages/2.emlx", message(2));
    home.write("Accounts/Home/INBOX.mbox/Messages/3.emlx", message(3));
    home.write("Accounts/Home/Archive.mbox/Messages/4.emlx", message(4));
    QDir().mkpath(home.file("Library/Mail"));

    const QByteArray root = QFile::encodeName(home.path());
    const auto link = [&root](const char* target, const char* at) {
        EXPECT_EQ(::symlink(target, (root + "/" + at).constData()), 0) << at;
    };
    link("../../Real/V10", "Library/Mail/V10");
    link("../../Accounts/Home", "Real/V10/Home");
    link("../../Accounts/Home", "Real/V10/Home copy");
    link("../../../Shared/Sent.mbox", "Real/V10/Work/Sent Messages.mbox");
    link("..", "Real/V10/Work/INBOX.mbox/back");
    link(".", "Real/V10/Store");
    link(root.constData(), "Accounts/Home/Archive.mbox/Messages/home");

    const QByteArray latin = root + "/Real/V10/Work/INBOX.mbox/Caf\xe9.mbox";
    EXPECT_EQ(::mkdir(latin.constData(), 0700), 0);
    EXPECT_EQ(::mkdir((latin + "/Messages").constData(), 0700), 0);
    const QByteArray bytes = message(5);
    const int fd = ::open((latin + "/Messages/5.emlx").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}
