#pragma once

// A unit's certificate: one page of what was programmed into one encoder,
// from the record of that write, with its serial number as a DataMatrix code.

#include <optional>
#include <string>
#include <vector>

#include <QLocale>

#include "records/Record.h"

namespace vk47::paper {

// A label's print or reprint, not a write.
bool IsLabelRecord(const records::Record& r);

// The serial number a record's encoder has after the write: the new tag's
// when the write gave it one, else the one it had.
std::string UnitSerial(const records::Record& r);

// The record a certificate is made from: the last one of the unit with that
// serial number that may have changed it (refusals and writes that wrote
// nothing are no programming); nothing when the store holds none.
std::optional<records::Record> CertificateRecord(const std::vector<records::Record>& unitRecords,
                                                 const std::string& serial);

// Writes the certificate of the record's write as a one-page PDF (A4 or
// Letter as the locale measures) at path, whole or not at all. source names
// the record store, for the page's foot. False with error.
bool WriteCertificate(const records::Record& r, const std::string& source, const QString& path,
                      const QLocale& locale, std::string& error);

}  // namespace vk47::paper
