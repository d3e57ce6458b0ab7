/*
 * Checks before serving that the TLS files and the bind address can work, so that startup can stop
 * with a message naming the option and the cause. checkTlsFiles reads both files, parses them with
 * OpenSSL from memory and asks whether the key belongs to the certificate. checkBindAddress
 * resolves the address and tries a throwaway bind on each result. The deleter structs let
 * std::unique_ptr free each OpenSSL object and the getaddrinfo list on every return path.
 */
#include "startupcheck.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct BioDeleter
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct X509Deleter
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct KeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct AddrInfoDeleter
{
    void operator()(addrinfo *info) const { freeaddrinfo(info); }
};

// The file's bytes; false with *error when it cannot be read.
bool readFile(const char *option, const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    // Existence is checked first so that a missing path gets "no such file" instead of the open
    // call's generic error text.
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("%1 \"%2\": no such file").arg(QLatin1String(option), path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 \"%2\": cannot be read: %3")
                     .arg(QLatin1String(option), path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    return true;
}

std::unique_ptr<BIO, BioDeleter> memoryBio(const QByteArray &bytes)
{
    // The memory BIO reads the array's bytes in place, so bytes must outlive it; each caller's
    // array lives longer than the temporary BIO.
    return std::unique_ptr<BIO, BioDeleter>(BIO_new_mem_buf(bytes.constData(), bytes.size()));
}

} // namespace

bool checkTlsFiles(const SimOptions &options, QString *error)
{
    // tls() looks only at the certificate, but the option parser has already rejected a
    // certificate given without a key.
    if (!options.tls())
        return true;
    QByteArray certificateBytes;
    QByteArray keyBytes;
    if (!readFile("--tls-cert", options.tlsCert, &certificateBytes, error) ||
        !readFile("--tls-key", options.tlsKey, &keyBytes, error))
        return false;
    const std::unique_ptr<X509, X509Deleter> certificate(
        PEM_read_bio_X509(memoryBio(certificateBytes).get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        *error = QStringLiteral("--tls-cert \"%1\": no PEM certificate in it").arg(options.tlsCert);
        return false;
    }
    // The empty pass phrase is handed over as the password, so an encrypted key fails to load
    // instead of prompting on the terminal.
    char emptyPassPhrase[] = "";
    const std::unique_ptr<EVP_PKEY, KeyDeleter> key(
        PEM_read_bio_PrivateKey(memoryBio(keyBytes).get(), nullptr, nullptr, emptyPassPhrase));
    if (!key) {
        *error = QStringLiteral("--tls-key \"%1\": no PEM private key without pass phrase in it")
                     .arg(options.tlsKey);
        return false;
    }
    // Only a result of 1 means the key matches the certificate.
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        *error = QStringLiteral("--tls-key \"%1\": not the key of the certificate \"%2\"")
                     .arg(options.tlsKey, options.tlsCert);
        return false;
    }
    return true;
}

bool checkBindAddress(const QString &address, QString *error)
{
    addrinfo hints{};
    // AF_UNSPEC accepts both IPv4 and IPv6 text, and AI_PASSIVE asks for addresses suitable for
    // bind.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const QByteArray host = address.toUtf8();
    // With service "0", the trial bind takes any free port, so this check does not fail when the
    // real --port is busy.
    const int resolved = getaddrinfo(host.constData(), "0", &hints, &found);
    // The list is owned at once so it is freed on every path; a null result leaves nothing to
    // free.
    const std::unique_ptr<addrinfo, AddrInfoDeleter> results(found);
    if (resolved != 0 || !results) {
        *error = QStringLiteral("--bind \"%1\": not an address: %2")
                     .arg(address, QString::fromLocal8Bit(gai_strerror(resolved)));
        return false;
    }
    // A trial bind on a free port tells whether the address belongs to this machine.
    int lastErrno = 0;
    // Results are tried in order, and the first successful bind ends the check.
    for (const addrinfo *candidate = results.get(); candidate; candidate = candidate->ai_next) {
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        const bool bound = ::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0;
        // errno is saved before close(), which could overwrite it, so the message reports the last
        // real failure.
        lastErrno = errno;
        ::close(fd);
        if (bound)
            return true;
    }
    *error = QStringLiteral("--bind \"%1\": cannot listen on it: %2")
                 .arg(address, QString::fromLocal8Bit(std::strerror(lastErrno)));
    return false;
}
