// A distinguished name as text, in the form the plug-in's Windows build
// gets from CertNameToStrW with CERT_X500_NAME_STR |
// CERT_NAME_STR_REVERSE_FLAG: relative distinguished names last first,
// separated by ", "; the attributes of one name in their encoded order,
// joined by " + "; each as KEY=value with the X.500 key names (CN, O, OU,
// L, S, C, E, ...) or "OID." and the dotted identifier.
//
// Quoting follows Microsoft's documented rule for CertNameToStr: a value is
// put in double quotes when it is empty, begins or ends with white space,
// or holds a comma, plus sign, equals sign, double quote, line break, less-
// or greater-than sign, number sign or semicolon; a double quote inside is
// doubled. (Wine also quotes values with an inner space; Windows does not,
// and neither does this.)
#pragma once

#include <string>

typedef struct X509_name_st X509_NAME;

// The X.500 key of a dotted identifier, or "OID.<dotted>".
std::wstring X500KeyName(const std::string& dottedOid);
// A value as it stands in the text: quoted when the rule says so.
std::wstring X500QuotedValue(const std::wstring& value);
// The whole name; empty for a name with no attribute.
std::wstring X500NameText(const X509_NAME* name);
