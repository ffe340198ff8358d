// parameters - Content-Type type/subtype and parameters, Content-Disposition filename
//
// parseContentType copies a Content-Type value into a grow-only buffer, compacts its
// type/subtype (white space and comments removed, case kept) and splits the
// parameters into entries. findParameter and dispositionFileName return values in
// buffers of their own. Every result stays valid only until the next call of the
// operation that produced it: a caller that needs two at once copies the first.
//
// QUIRKS: findParameter looks only at the first entry whose name matches;
// an unquoted filename runs to white space or '(', a ';' does not end it; a comment
// followed by nothing but white space ends its entry, and the text inside it is read
// on as further entries.
#pragma once

namespace vexfold {

// Entries of a Content-Type parameter list ("name=value" as written), ended by a
// null pointer. A null ParameterList means the value had no ';'.
using ParameterList = const char* const*;

// Replaces typeInOut (a Content-Type value, or a plain text such as a default type)
// by its compacted type/subtype text and returns the parameter list, or null.
ParameterList parseContentType(const char*& typeInOut);
// The value of parameter name (case-insensitive) in list, or null.
const char* findParameter(ParameterList list, const char* name);
// The filename parameter of a Content-Disposition value (or null value), or null.
const char* dispositionFileName(const char* disposition);

}  // namespace vexfold
