#pragma once

#include <QString>
#include <QUrl>

// The maker's server: the update answer and the speech-model catalog live under one base.
namespace vesk::halvane::endpoints {

// The compiled-in addresses. Their host lies in the reserved ".invalid" domain, which never
// resolves: this build has no update server of its own until one is configured (below).
extern const QString kBase;
extern const QString kUpdateCheck;
extern const QString kModelCatalog;

// The one override of the base, for a private or test server; it must be an https address.
inline constexpr char kServerVariable[] = "VESK_HALVANE_SERVER";

// The base a given override value yields: the value without trailing slashes when it is a
// valid https address, otherwise kBase. *rejected is set when a non-empty value was refused.
QString baseFor(const QString &overrideValue, bool *rejected = nullptr);

// The effective addresses, read from the environment at each call (a refused override is
// logged once per value).
QString serverBase();
QUrl updateCheckUrl();
QUrl modelCatalogUrl();

// Whether there is a server to ask: an override, or a compiled-in host that is not the
// ".invalid" placeholder. Without one the model dialog shows the built-in catalog and the
// update check asks nobody.
bool hasServer();
// The host of the effective server, for messages.
QString serverHost();

} // namespace vesk::halvane::endpoints
