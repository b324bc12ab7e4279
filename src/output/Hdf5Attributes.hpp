#pragma once
// Text attributes of the result file: the names and units that let a reader
// of the file (h5py, h5dump) make sense of a dataset without the deck. They
// are written beside the datasets and never change them.
//
// Every attribute is a variable-length UTF-8 string, or a 1-D array of them;
// writing an attribute that exists replaces it. Every library call is checked:
// a failure is logged (level 0) and the call returns false.
#include <hdf5.h>

#include <string>
#include <vector>

namespace kova {

// Attribute `name` of the object at path `object` under location ("." for the
// location itself): one string.
bool writeTextAttribute(hid_t location, const std::string& object, const std::string& name, const std::string& value);
// The same with an array of strings (an empty list writes an empty array).
bool writeTextListAttribute(hid_t location, const std::string& object, const std::string& name,
                            const std::vector<std::string>& values);
// The number of strings of an existing list attribute (1 for a single
// string); -1 when the object or the attribute is missing.
long textAttributeLength(hid_t location, const std::string& object, const std::string& name);

}  // namespace kova
