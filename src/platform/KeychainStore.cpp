#include "platform/KeychainStore.h"

#include "core/TextUtil.h"

#include <QMutex>

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace KeychainStore {

namespace {

// Reaching the bus and the Secret Service takes milliseconds when they work; a longer wait means
// nobody is answering. An operation may wait for the user to unlock the keyring in the
// desktop's prompt, so it gets more time.
std::atomic<qint64> g_connectMs {5000};
std::atomic<qint64> g_operationMs {20000};
// Making a new keyring asks for its password twice; nobody should have to race a clock.
std::atomic<qint64> g_promptMs {180000};

std::chrono::milliseconds operationLimit(Wait wait)
{
    return std::chrono::milliseconds(
        wait == Wait::forPrompt ? g_promptMs.load() : g_operationMs.load());
}

QMutex g_serviceMutex;
QString g_serviceOverride;

const SecretSchema *schema()
{
    // Items are found by their two attributes alone, also when another tool stored them.
    static const SecretSchema s {
        "com.tavrine.app.ApiKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

const QString kTimedOut = u"The Secret Service keyring did not answer in time."_s;
const QString kPromptCancelled = u"The Secret Service keyring's password prompt was cancelled."_s;
// After its deadline, how long a call has to come back before it is given up for lost.
constexpr auto kReturnGrace = std::chrono::seconds(2);
// How often the keyring's prompts are looked at meanwhile.
constexpr auto kPromptLook = std::chrono::milliseconds(50);

void onPromptCompleted(GDBusConnection *, const gchar *, const gchar *, const gchar *,
    const gchar *, GVariant *parameters, gpointer dismissedFlag)
{
    gboolean dismissed = FALSE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
        g_variant_get(parameters, "(bv)", &dismissed, nullptr);
    if (dismissed)
        static_cast<std::atomic<bool> *>(dismissedFlag)->store(true);
}

//! Cancels its GCancellable when the time runs out before it is destroyed.
//!
//! With `abandon`, it also follows the keyring's prompts meanwhile. The keyring library loses
//! its answer when a prompt ends dismissed: the call then never returns. So `abandon` is told,
//! once, why the call is over although it has not returned: its user cancelled the prompt, or
//! it still had not come back a moment after the time ran out.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit, Abandon abandon = {})
        : m_cancellable(g_cancellable_new())
    {
        m_thread
            = std::thread([this, limit, abandon = std::move(abandon)] { watch(limit, abandon); });
    }
    ~Deadline()
    {
        stop();
        g_object_unref(m_cancellable);
    }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    GCancellable *cancellable() const { return m_cancellable; }
    //! Once the call is back: whether a prompt of the keyring ended dismissed while it ran
    //! (followed only with `abandon`).
    bool dismissed()
    {
        stop();
        return m_dismissed;
    }

private:
    void stop()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    void watch(std::chrono::milliseconds limit, const Abandon &abandon)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + limit;
        std::optional<Clock::time_point> cancelledAt;
        // The prompts' signals come to a context of this thread's own: the calling thread is
        // inside the library's loop meanwhile.
        GMainContext *context = nullptr;
        GDBusConnection *bus = nullptr;
        guint subscription = 0;
        if (abandon) {
            context = g_main_context_new();
            g_main_context_push_thread_default(context);
            // The bus the library reached before this call; nothing new is connected.
            bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            if (bus)
                subscription = g_dbus_connection_signal_subscribe(bus, nullptr,
                    "org.freedesktop.Secret.Prompt", "Completed", nullptr, nullptr,
                    G_DBUS_SIGNAL_FLAGS_NONE, &onPromptCompleted, &m_dismissed, nullptr);
        }
        bool told = !abandon;
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            const Clock::time_point now = Clock::now();
            if (!cancelledAt && now >= end) {
                g_cancellable_cancel(m_cancellable);
                cancelledAt = now;
            }
            if (!told) {
                lock.unlock();
                while (g_main_context_iteration(context, FALSE)) { }
                lock.lock();
                if (m_done)
                    break;
                // A dismissal that follows our own cancelling is the time-out's.
                if (m_dismissed && !cancelledAt) {
                    told = true;
                    abandon(kPromptCancelled);
                } else if (cancelledAt && now >= *cancelledAt + kReturnGrace) {
                    told = true;
                    abandon(kTimedOut);
                }
            }
            if (!told)
                m_cv.wait_for(lock, kPromptLook);
            else if (!cancelledAt)
                m_cv.wait_until(lock, end);
            else
                m_cv.wait(lock);
        }
        lock.unlock();
        // A Completed signal that came with the call's answer is still counted.
        if (context)
            while (g_main_context_iteration(context, FALSE)) { }
        if (subscription)
            g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (bus)
            g_object_unref(bus);
        if (context) {
            while (g_main_context_iteration(context, FALSE)) { }
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        }
    }

    GCancellable *m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::atomic<bool> m_dismissed = false;
    std::thread m_thread;
};

struct ErrorFree {
    void operator()(GError *e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

//! "<what> (<reason>).", or the time-out sentence when the deadline stopped the call.
QString failureText(const QString &what, const GError *error)
{
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return kTimedOut;
    return u"%1 (%2)."_s.arg(
        what, error ? QString::fromUtf8(error->message) : u"no reason given"_s);
}

bool isTimeout(const GError *error)
{
    return error
        && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
            || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT));
}

//! Empty when the Secret Service answers, else the reason; `timedOut` says whether it was
//! there but silent.
QString reachService(bool *timedOut = nullptr)
{
    Deadline deadline(std::chrono::milliseconds(g_connectMs.load()));
    GError *raw = nullptr;
    SecretService *service
        = secret_service_get_sync(SECRET_SERVICE_NONE, deadline.cancellable(), &raw);
    ErrorPtr error(raw);
    if (service) {
        g_object_unref(service);
        return {};
    }
    if (timedOut)
        *timedOut = isTimeout(error.get());
    return failureText(u"The Secret Service keyring is not available"_s, error.get());
}

} // namespace

QString serviceName()
{
    QMutexLocker lock(&g_serviceMutex);
    return g_serviceOverride.isEmpty() ? QString::fromUtf16(bundleIdentifier) : g_serviceOverride;
}

QString promptCancelledText()
{
    return kPromptCancelled;
}

QString timedOutText()
{
    return kTimedOut;
}

Lookup lookup(const QString &id, Wait wait, const Abandon &abandon)
{
    bool silent = false;
    if (const QString unreachable = reachService(&silent); !unreachable.isEmpty())
        return {std::nullopt, unreachable, silent ? Trouble::notAnswering : Trouble::unavailable};
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = id.toUtf8();
    Deadline deadline(operationLimit(wait), abandon);
    GError *raw = nullptr;
    gchar *secret = secret_password_lookup_sync(schema(), deadline.cancellable(), &raw, "service",
        service.constData(), "account", account.constData(), nullptr);
    ErrorPtr error(raw);
    // A locked keyring whose prompt was dismissed can look like one without the item.
    if (deadline.dismissed()) {
        if (secret)
            secret_password_free(secret);
        return {std::nullopt, kPromptCancelled, Trouble::locked};
    }
    if (!secret) {
        if (error && g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
            return {std::nullopt,
                failureText(u"The Secret Service keyring is locked"_s, error.get()),
                Trouble::locked};
        if (error)
            return {std::nullopt,
                failureText(u"The Secret Service keyring could not be read"_s, error.get()),
                Trouble::notAnswering};
        return {};
    }
    // Bytes that are not UTF-8 count as no key.
    const QByteArray bytes(secret);
    secret_password_free(secret);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.isEmpty())
        return {};
    return {text, {}};
}

std::optional<QString> get(const QString &id)
{
    return lookup(id).key;
}

std::chrono::milliseconds longestWait(Wait wait)
{
    return std::chrono::milliseconds(g_connectMs.load()) + operationLimit(wait);
}

KeyResult set(const QString &key, const QString &id, Wait wait, const Abandon &abandon)
{
    if (const QString unreachable = reachService(); !unreachable.isEmpty())
        return KeyResult::failure(ServiceError::notConfigured(unreachable));
    const QString trimmed = TextUtil::trimWhitespaceAndNewlines(key);
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = id.toUtf8();
    Deadline deadline(operationLimit(wait), abandon);
    GError *raw = nullptr;
    if (trimmed.isEmpty()) {
        // False without an error only means there was nothing to remove.
        secret_password_clear_sync(schema(), deadline.cancellable(), &raw, "service",
            service.constData(), "account", account.constData(), nullptr);
        ErrorPtr error(raw);
        if (error)
            return KeyResult::failure(ServiceError::io(
                failureText(u"The Secret Service keyring did not remove the key"_s, error.get())));
        return KeyResult::success();
    }
    // Storing replaces an item with the same attributes in place, so a refused write never
    // leaves the user without the previous key.
    const QByteArray label = u"Tavrine API key (%1)"_s.arg(id).toUtf8();
    const QByteArray value = trimmed.toUtf8();
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
        label.constData(), value.constData(), deadline.cancellable(), &raw, "service",
        service.constData(), "account", account.constData(), nullptr);
    ErrorPtr error(raw);
    if (!stored)
        return KeyResult::failure(ServiceError::io(
            failureText(u"The Secret Service keyring did not store the key"_s, error.get())));
    return KeyResult::success();
}

void setServiceNameForTesting(const QString &service)
{
    QMutexLocker lock(&g_serviceMutex);
    g_serviceOverride = service;
}

void setTimeoutsForTesting(std::chrono::milliseconds connect, std::chrono::milliseconds operation,
    std::optional<std::chrono::milliseconds> forPrompt)
{
    g_connectMs = connect.count();
    g_operationMs = operation.count();
    if (forPrompt)
        g_promptMs = forPrompt->count();
}

} // namespace KeychainStore
