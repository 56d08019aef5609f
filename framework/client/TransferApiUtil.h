#pragma once
// The client of the service: one process-wide instance holds the session
// (session id, user, customer id, host, user agent, SSL switch); its static
// members are the service's API calls.
#include <QString>
#include <functional>
#include <mutex>

class TransferApiUtil {
public:
    static TransferApiUtil& shareTransferApiUtil();

    // ---- Session fields (copies, read and written under the session mutex) ----
    QString userType() const;
    void setUserType(const QString& type);
    QString currentProductName() const;
    void setCurrentProductName(const QString& name);
    // Session id: "" when there is none; travels in the address of every request.
    QString sessionID() const;
    void setSessionID(const QString& sessionID);
    // The setting "Host1" at creation (names the saved-accounts file; requests
    // do not use it).
    QString host() const;
    void setHost(const QString& host);
    // Host of the web application, learnt from "/api/Redirect.aspx"; empty
    // until learnt and after a change of working host.
    QString realWebHost() const;
    void setRealWebHost(const QString& host);
    // Sent as "User-Agent" with every request.
    QString userAgent() const;
    void setUserAgent(const QString& userAgent);
    // The SSL switch of this client.
    bool isEnableSSL() const;
    void setEnableSSL(bool enable);

    // ---- Request building ----
    // Scheme and host of the web application ("https://" only when SSL is on
    // here and allowed by the server); asks "/api/Redirect.aspx" once after each
    // change of working host.
    static QString GetRealWebAppURL();
    // The full address of a page: web-application host + subURL + "?" (after
    // ".aspx") or "&" + GetSrcRefString. Null when there is no host. Pass the
    // page's format unfilled and fill its values into the result.
    static QString GetFullURLWithSubURL(const QString& subURL);
    static QString GetFULLURLCheckSessionID(const QString& subURL, bool bCheck);
    // The same on a given host (GetFullURLWithSubURL for an empty host).
    static QString GetFullURLWithSubURLEx(const QString& subURL, const QString& strHost);
    // Scheme + the web-application host (or the working host while it is unknown).
    QString getRealHttpHost() const;
    QString getRealHttpHostEx(const QString& host) const;
    static QString GetHttpHost();
    // "srcID=%1&refID=%2" from the settings "srcID" and "refID" ("0" by default).
    static QString GetSrcRefString();
    // Escapes the 22 characters that must not appear raw in a query value
    // ("%" first); null for null.
    static QString EncodeURL(const QString& text);
    // 0 when there is an address, else 3.
    static quint64 checkFullURL(const QString& address);

    // Replaces the server's SSL switch (bEnabledSSLOnServer of the server
    // settings) for tests; null restores it.
    static void SetServerSSLQuery(std::function<bool()> query);

    // ---- Re-logon after a lost session (status 1) ----
    // The logon with the stored name and password; answers its result code.
    static void SetReLogonHandler(std::function<quint64()> handler);
    // Runs the call; when it answers 1 and the re-logon answers 0, runs it once
    // more and answers that (never more than once). A failed re-logon's code is
    // answered; without a handler the 1 stands.
    static quint64 CallWithReLogon(const std::function<quint64()>& call);

    // ---- Texts of result codes, user types and permission levels
    //      (TransferApiUtil+CommonFunction.cpp) ----
    static QString stringWithReturnCode(quint64 code);
    // Null for an unknown letter, and for an empty letter when no user type is known.
    static QString stringWithUserType(const QString& userType);
    static QString stringWithPermission(float permission);

private:
    TransferApiUtil();
    TransferApiUtil(const TransferApiUtil&) = delete;
    TransferApiUtil& operator=(const TransferApiUtil&) = delete;

    mutable std::mutex m_sessionMutex;
    QString m_userType;
    QString m_currentProductName;
    QString m_sessionID = QStringLiteral("");
    QString m_host;
    QString m_realWebHost = QStringLiteral("");
    QString m_userAgent = QStringLiteral("");
    bool m_enableSSL = false;
};
