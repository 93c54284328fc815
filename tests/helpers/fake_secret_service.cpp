// Stand-in for the desktop's Secret Service (org.freedesktop.secrets) on the session bus it is
// given, for the answers a real keyring gives only with a person in front of it: a prompt that
// takes its time, one that is refused, one that never ends. Items live in memory; secrets travel
// in the "plain" session (the encrypted one is declined, as the protocol allows). Arguments:
//   --store=MODE         what storing an item meets: ok (stored at once) | refuse (an error) |
//                        new-keyring (no default keyring yet: storing first asks, through a
//                        prompt, for a new one, as a desktop does at the first key)
//   --prompt=MODE        how a prompt ends: ok | dismiss (the person cancels it) | never
//   --prompt-delay=MS    how long a prompt takes before it ends
//   --locked             the keyring starts locked: its items are found locked, reading or
//                        storing asks to unlock it through a prompt first
//   --silent             owns the name and never answers anything (a daemon that hangs)
//   --item=SERVICE/ACCOUNT=VALUE  an item stored from the start (may be repeated)
// Prints "ready" once it owns the name.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString kRoot = u"/org/freedesktop/secrets"_s;
const QString kDefaultAlias = kRoot + u"/aliases/default"_s;
const QString kCollection = kRoot + u"/collection/login"_s;
const QString kSession = kRoot + u"/session/plain"_s;

struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &out, const Secret &s)
{
    out.beginStructure();
    out << s.session << s.parameters << s.value << s.contentType;
    out.endStructure();
    return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, Secret &s)
{
    in.beginStructure();
    in >> s.session >> s.parameters >> s.value >> s.contentType;
    in.endStructure();
    return in;
}

} // namespace

Q_DECLARE_METATYPE(Secret)

namespace {

QString option(const QString &name, const QString &fallback)
{
    const QString prefix = u"--"_s + name + u'=';
    for (const QString &arg : QCoreApplication::arguments()) {
        if (arg.startsWith(prefix))
            return arg.mid(prefix.size());
    }
    return fallback;
}

struct Item {
    QMap<QString, QString> attributes;
    QByteArray value;
};

class SecretService : public QDBusVirtualObject {
public:
    SecretService()
        : m_store(option(u"store"_s, u"ok"_s))
        , m_prompt(option(u"prompt"_s, u"ok"_s))
        , m_promptDelay(option(u"prompt-delay"_s, u"0"_s).toInt())
        , m_hasDefault(m_store != u"new-keyring"_s)
        , m_locked(QCoreApplication::arguments().contains(u"--locked"_s))
        , m_silent(QCoreApplication::arguments().contains(u"--silent"_s))
    {
        for (const QString &arg : QCoreApplication::arguments()) {
            if (!arg.startsWith(u"--item="_s))
                continue;
            const QString spec = arg.mid(7);
            const qsizetype slash = spec.indexOf(u'/');
            const qsizetype equals = spec.indexOf(u'=', slash);
            if (slash < 0 || equals < 0)
                continue;
            Item item;
            item.attributes = {{u"service"_s, spec.left(slash)},
                {u"account"_s, spec.mid(slash + 1, equals - slash - 1)}};
            item.value = spec.mid(equals + 1).toUtf8();
            m_items.insert(kCollection + u'/' + QString::number(++m_serial), item);
        }
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        m_bus = connection;
        if (m_silent)
            return true;
        const QString member = message.member();
        const QString path = message.path();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == u"org.freedesktop.DBus.Properties"_s) {
            if (member == u"GetAll"_s)
                return reply(message, {QVariant::fromValue(properties(path))});
            if (member == u"Get"_s && args.size() == 2)
                return reply(message,
                    {QVariant::fromValue(
                        QDBusVariant(properties(path).value(args[1].toString())))});
            return reply(message, {});
        }
        if (member == u"OpenSession"_s) {
            if (args.value(0).toString() != u"plain"_s)
                return fail(message, u"org.freedesktop.DBus.Error.NotSupported"_s,
                    u"Only the plain session is offered."_s);
            return reply(message,
                {QVariant::fromValue(QDBusVariant(QString())),
                    QVariant::fromValue(QDBusObjectPath(kSession))});
        }
        if (member == u"CreateCollection"_s) {
            const QString prompt = newPrompt([this] {
                m_hasDefault = true;
                return QVariant::fromValue(QDBusObjectPath(kCollection));
            });
            return reply(message,
                {QVariant::fromValue(QDBusObjectPath(u"/"_s)),
                    QVariant::fromValue(QDBusObjectPath(prompt))});
        }
        if (member == u"CreateItem"_s)
            return createItem(message);
        if (member == u"SearchItems"_s)
            return searchItems(message);
        if (member == u"GetSecrets"_s) {
            if (m_locked)
                return fail(message, u"org.freedesktop.Secret.Error.IsLocked"_s,
                    u"The collection is locked."_s);
            return getSecrets(message);
        }
        if (member == u"Unlock"_s)
            return unlock(message);
        if (member == u"Delete"_s) {
            m_items.remove(path);
            return reply(message, {QVariant::fromValue(QDBusObjectPath(u"/"_s))});
        }
        if (member == u"ReadAlias"_s)
            return reply(message,
                {QVariant::fromValue(QDBusObjectPath(m_hasDefault ? kCollection : u"/"_s))});
        if (member == u"Prompt"_s)
            return runPrompt(message);
        if (member == u"Dismiss"_s) {
            endPrompt(path, true);
            return reply(message, {});
        }
        return fail(message, u"org.freedesktop.DBus.Error.UnknownMethod"_s,
            u"Not played by this stand-in."_s);
    }

private:
    using Outcome = std::function<QVariant()>;

    QVariantMap properties(const QString &path) const
    {
        if (path != kRoot)
            return {};
        QList<QDBusObjectPath> collections;
        if (m_hasDefault)
            collections.append(QDBusObjectPath(kCollection));
        return {{u"Collections"_s, QVariant::fromValue(collections)}};
    }

    bool reply(const QDBusMessage &message, const QList<QVariant> &values)
    {
        QDBusMessage answer = message.createReply(values);
        m_bus.send(answer);
        return true;
    }

    bool fail(const QDBusMessage &message, const QString &name, const QString &text)
    {
        m_bus.send(message.createErrorReply(name, text));
        return true;
    }

    bool createItem(const QDBusMessage &message)
    {
        const QString path = message.path();
        if (path != kCollection && path != kDefaultAlias)
            return fail(
                message, u"org.freedesktop.Secret.Error.NoSuchObject"_s, u"No such collection."_s);
        if (!m_hasDefault)
            return fail(message, u"org.freedesktop.Secret.Error.NoSuchObject"_s,
                u"There is no default keyring yet."_s);
        if (m_locked)
            return fail(message, u"org.freedesktop.Secret.Error.IsLocked"_s,
                u"Cannot create an item in a locked collection"_s);
        if (m_store == u"refuse"_s)
            return fail(message, u"org.freedesktop.DBus.Error.AccessDenied"_s,
                u"Cannot create an item in a locked collection"_s);
        const QList<QVariant> args = message.arguments();
        const QVariantMap properties = qdbus_cast<QVariantMap>(args.value(0));
        Item item;
        item.attributes = qdbus_cast<QMap<QString, QString>>(
            properties.value(u"org.freedesktop.Secret.Item.Attributes"_s));
        Secret secret;
        args.value(1).value<QDBusArgument>() >> secret;
        item.value = secret.value;
        // Replaced in place: an item with the same attributes keeps its path.
        QString itemPath;
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
            if (it->attributes == item.attributes)
                itemPath = it.key();
        }
        if (itemPath.isEmpty())
            itemPath = kCollection + u'/' + QString::number(++m_serial);
        m_items.insert(itemPath, item);
        return reply(message,
            {QVariant::fromValue(QDBusObjectPath(itemPath)),
                QVariant::fromValue(QDBusObjectPath(u"/"_s))});
    }

    bool searchItems(const QDBusMessage &message)
    {
        const auto wanted = qdbus_cast<QMap<QString, QString>>(message.arguments().value(0));
        QList<QDBusObjectPath> found;
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
            bool matches = true;
            for (auto w = wanted.cbegin(); w != wanted.cend(); ++w)
                matches = matches && it->attributes.value(w.key()) == w.value();
            if (matches)
                found.append(QDBusObjectPath(it.key()));
        }
        const QList<QDBusObjectPath> none;
        return reply(message,
            {QVariant::fromValue(m_locked ? none : found),
                QVariant::fromValue(m_locked ? found : none)});
    }

    bool unlock(const QDBusMessage &message)
    {
        const auto objects = qdbus_cast<QList<QDBusObjectPath>>(message.arguments().value(0));
        if (!m_locked)
            return reply(message,
                {QVariant::fromValue(objects), QVariant::fromValue(QDBusObjectPath(u"/"_s))});
        const QString prompt = newPrompt([this, objects] {
            m_locked = false;
            return QVariant::fromValue(objects);
        });
        return reply(message,
            {QVariant::fromValue(QList<QDBusObjectPath>()),
                QVariant::fromValue(QDBusObjectPath(prompt))});
    }

    bool getSecrets(const QDBusMessage &message)
    {
        const auto paths = qdbus_cast<QList<QDBusObjectPath>>(message.arguments().value(0));
        QDBusArgument out;
        out.beginMap(QMetaType::fromType<QDBusObjectPath>(), QMetaType::fromType<Secret>());
        for (const QDBusObjectPath &path : paths) {
            if (!m_items.contains(path.path()))
                continue;
            out.beginMapEntry();
            out << path
                << Secret {QDBusObjectPath(kSession), {}, m_items.value(path.path()).value,
                       u"text/plain"_s};
            out.endMapEntry();
        }
        out.endMap();
        return reply(message, {QVariant::fromValue(out)});
    }

    QString newPrompt(Outcome outcome)
    {
        const QString path = kRoot + u"/prompt/"_s + QString::number(++m_serial);
        m_prompts.insert(path, std::move(outcome));
        return path;
    }

    bool runPrompt(const QDBusMessage &message)
    {
        const QString path = message.path();
        if (!m_prompts.contains(path))
            return fail(
                message, u"org.freedesktop.Secret.Error.NoSuchObject"_s, u"No such prompt."_s);
        reply(message, {});
        if (m_prompt == u"never"_s)
            return true;
        QTimer::singleShot(m_promptDelay,
            [this, path, dismiss = m_prompt == u"dismiss"_s] { endPrompt(path, dismiss); });
        return true;
    }

    void endPrompt(const QString &path, bool dismissed)
    {
        const auto it = m_prompts.constFind(path);
        if (it == m_prompts.cend())
            return;
        QVariant result = QString();
        if (!dismissed)
            result = (*it)();
        m_prompts.remove(path);
        QDBusMessage completed
            = QDBusMessage::createSignal(path, u"org.freedesktop.Secret.Prompt"_s, u"Completed"_s);
        completed << dismissed << QVariant::fromValue(QDBusVariant(result));
        m_bus.send(completed);
    }

    const QString m_store;
    const QString m_prompt;
    const int m_promptDelay;
    bool m_hasDefault;
    bool m_locked;
    const bool m_silent;
    int m_serial = 0;
    QMap<QString, Item> m_items;
    QMap<QString, Outcome> m_prompts;
    QDBusConnection m_bus = QDBusConnection(QString());
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Secret>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    SecretService service;
    if (!bus.isConnected()
        || !bus.registerVirtualObject(kRoot, &service, QDBusConnection::SubPath)) {
        std::fputs("fake_secret_service: no session bus\n", stderr);
        return 1;
    }
    if (!bus.registerService(u"org.freedesktop.secrets"_s)) {
        std::fputs("fake_secret_service: the name is taken\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
