/*
 * Writes strings as HDF5 text attributes and tells how many strings an attribute holds. Both
 * writers go through writeText, which replaces an attribute of the same name and differs between
 * them only in the dataspace, scalar or a one-dimensional list.
 */
#include "output/Hdf5Attributes.hpp"

#include "output/Hdf5Dataset.hpp"

namespace kova {

namespace {

// The variable-length UTF-8 string type (the caller's to close).
Hid textType() {
  // H5T_C_S1 is a predefined, read-only type, so its size and character set can be changed only on
  // a copy.
  Hid type(H5Tcopy(H5T_C_S1));
  if (!type || H5Tset_size(type.get(), H5T_VARIABLE) < 0 || H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0) return Hid();
  return type;
}

// Writes the strings as attribute `name` of the object; with scalar, the one
// string as a scalar attribute.
bool writeText(hid_t location, const std::string& object, const std::string& name,
               const std::vector<std::string>& values, bool scalar) {
  bool ok = false;
  {
    Hid target(H5Oopen(location, object.c_str(), H5P_DEFAULT));
    Hid type = textType();
    const hsize_t count = values.size();
    Hid space(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr));
    if (target && type && space) {
      const htri_t exists = H5Aexists(target.get(), name.c_str());
      // H5Acreate2 fails on a name already in use, so the old attribute is deleted first; a
      // negative answer from the query writes nothing.
      if (exists >= 0 && (exists == 0 || H5Adelete(target.get(), name.c_str()) >= 0)) {
        Hid attribute(H5Acreate2(target.get(), name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
        std::vector<const char*> pointers;
        pointers.reserve(values.size());
        // The pointers borrow from values, which must stay unchanged until H5Awrite returns.
        for (const std::string& v : values) pointers.push_back(v.c_str());
        const char* none = "";
        // For an empty list the space has 0 elements and data() may be null, so the address of a
        // dummy pointer is passed instead.
        ok = attribute && H5Awrite(attribute.get(), type.get(), pointers.empty() ? &none : pointers.data()) >= 0;
        ok = attribute.close() && ok;
      }
    }
  }
  if (!ok) reportHdf5Failure("write of attribute " + name + " of", object);
  return ok;
}

}  // namespace

bool writeTextAttribute(hid_t location, const std::string& object, const std::string& name, const std::string& value) {
  return writeText(location, object, name, {value}, true);
}

bool writeTextListAttribute(hid_t location, const std::string& object, const std::string& name,
                            const std::vector<std::string>& values) {
  return writeText(location, object, name, values, false);
}

// Counts elements, not characters: 1 for a scalar text, 0 for an empty list, -1 when the object or
// attribute is missing or cannot be read.
long textAttributeLength(hid_t location, const std::string& object, const std::string& name) {
  ErrorPrintingOff quiet;
  if (object != "." && !linkExists(location, object)) return -1;
  Hid target(H5Oopen(location, object.c_str(), H5P_DEFAULT));
  if (!target || H5Aexists(target.get(), name.c_str()) <= 0) return -1;
  Hid attribute(H5Aopen(target.get(), name.c_str(), H5P_DEFAULT));
  Hid space(attribute ? H5Aget_space(attribute.get()) : -1);
  if (!space) return -1;
  const hssize_t n = H5Sget_simple_extent_npoints(space.get());
  return n < 0 ? -1 : static_cast<long>(n);
}

}  // namespace kova
