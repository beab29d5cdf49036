/*
 * Converts property lists between libplist node trees and QVariant trees in both directions. parse
 * and readFile build a node tree from bytes, hold its root in PlistPtr, and copy it through
 * toVariant, so the tree is freed once the QVariant exists. toXml and writeXmlFile go the other
 * way through fromVariant and plist_to_xml. Strings and dictionary keys headed for XML first pass
 * through xmlText, and dates shift between the Unix and plist epochs.
 */
#include "store/PropertyList.h"

#include <plist/plist.h>

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTimeZone>

#include <cstdlib>
#include <memory>

namespace {
// Deleter that lets unique_ptr free a root node on every return path; a null node is skipped.
struct PlistFree {
    void operator()(plist_t p) const { if (p) plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Seconds between the Unix epoch and the plist epoch (2001-01-01 UTC).
constexpr qint64 kAppleEpochOffset = 978307200;

QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(bool(b));
    }
    // The unsigned value is reinterpreted as signed 64-bit, so its bit pattern survives the
    // uint64_t cast in fromVariant on the way back.
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant(qint64(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return QVariant(v);
    }
    case PLIST_STRING: {
        // Read by its length: a damaged list can hold a NUL inside a string, which the copying reader
        // refuses with an assertion that ends the process.
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return QVariant(s ? QString::fromUtf8(s, qsizetype(length)) : QString());
    }
    case PLIST_KEY: {
        char* s = nullptr;
        plist_get_key_val(node, &s);
        QString out = QString::fromUtf8(s ? s : "");
        std::free(s);
        return QVariant(out);
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t n = 0;
        plist_get_data_val(node, &d, &n);
        // A null data pointer gives an empty array instead of reading n bytes from nowhere.
        QByteArray out(d ? d : "", d ? qsizetype(n) : 0);
        std::free(d);
        return QVariant(out);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Example: sec 0 and usec 500000 give 978307200 * 1000 + 500 = 978307200500 ms, which is
        // 2001-01-01 00:00:00.500 UTC.
        return QVariant(QDateTime::fromMSecsSinceEpoch((qint64(sec) + kAppleEpochOffset) * 1000 + usec / 1000,
                                                       Qt::UTC));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) list.append(toVariant(plist_array_get_item(node, i)));
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null key marks the end of the dictionary; each key and the iterator are released
            // with std::free.
            if (!key) break;
            map.insert(QString::fromUtf8(key), toVariant(value));
            std::free(key);
        }
        std::free(it);
        return QVariant(map);
    }
    default:
        return QVariant();
    }
}

bool allowedInXml(char16_t c)
{
    // Surrogate halves pass this test, so characters outside the BMP, stored as UTF-16 pairs, are
    // kept whole.
    return c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

QByteArray xmlUtf8(const QString& text) { return PropertyList::xmlText(text).toUtf8(); }

plist_t fromVariant(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool: return plist_new_bool(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Every integer width goes through toLongLong, so -1 is stored as all ones and reads back
        // as -1 through toVariant.
        return plist_new_uint(uint64_t(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return plist_new_real(v.toDouble());
    case QMetaType::QByteArray: {
        QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case QMetaType::QDateTime: {
        qint64 ms = v.toDateTime().toMSecsSinceEpoch() - kAppleEpochOffset * 1000;
        // Example: ms 1500 gives sec 1 and usec 500000; before 2001, ms -1500 gives sec -1 and
        // usec -500000, since both parts keep the sign.
        return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t a = plist_new_array();
        for (const QVariant& item : v.toList()) plist_array_append_item(a, fromVariant(item));
        return a;
    }
    case QMetaType::QVariantMap: {
        plist_t d = plist_new_dict();
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            plist_dict_set_item(d, xmlUtf8(it.key()).constData(), fromVariant(it.value()));
        return d;
    }
    default:
        // Every other type, QString included, is stored as its toString text with XML-disallowed
        // characters removed.
        return plist_new_string(xmlUtf8(v.toString()).constData());
    }
}
}  // namespace

namespace PropertyList {

QString xmlText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (allowedInXml(c.unicode())) out += c;
    return out;
}

QVariant parse(const QByteArray& bytes, bool* ok)
{
    plist_t root = nullptr;
    // Empty input never reaches the parser, so root stays null and ok is false.
    if (!bytes.isEmpty()) plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    PlistPtr owner(root);
    if (ok) *ok = root != nullptr;
    return root ? toVariant(root) : QVariant();
}

QVariant readFile(const QString& path, bool* ok)
{
    QFile f(path);
    // A file that cannot be opened reports ok false, the same as bytes that are not a property
    // list.
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok) *ok = false;
        return QVariant();
    }
    return parse(f.readAll(), ok);
}

QByteArray toXml(const QVariant& value)
{
    PlistPtr root(fromVariant(value));
    char* xml = nullptr;
    uint32_t n = 0;
    plist_to_xml(root.get(), &xml, &n);
    // A null result from plist_to_xml gives an empty array.
    QByteArray out(xml ? xml : "", xml ? qsizetype(n) : 0);
    plist_to_xml_free(xml);
    return out;
}

bool writeXmlFile(const QString& path, const QVariant& value)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(toXml(value));
    // QSaveFile replaces the file at path only here, and commit returns false if an earlier write
    // failed.
    return f.commit();
}

}  // namespace PropertyList
