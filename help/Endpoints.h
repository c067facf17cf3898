#pragma once

#include <QString>
#include <QUrl>

// The maker's server: the update answer and the speech-model catalog live under one base.
namespace vesk::halvane::endpoints {

// The compiled-in addresses. The host does not resolve until the maker's server exists, so
// a check against it fails quietly with a host-not-found error.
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

} // namespace vesk::halvane::endpoints
