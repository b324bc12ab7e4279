/*
 * Keeps a record of the arrays each registered owner has allocated and frees them together. An
 * owner registers a name, finds its class through the returned id and allocates into its own
 * pointer fields; the record holds the address of that field, so a release can null it. Classes
 * and ids sit in two lists matched by index.
 */
#include "adjoint_solvers/Allocator.hpp"

#include <algorithm>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

template <class T>
T* AllocationClass::allocate(std::vector<Array<T>>& arrays, T*& holder, std::int64_t count, const std::string& tag) {
  if (count < 0) fatal("AllocationClass " + name + ": negative size " + std::to_string(count) + " for " + tag + "\n", 1);
  // The key is the address of the pointer field, not the tag: many arrays may share a tag, but a
  // field must not move while it is recorded.
  auto known = std::find_if(arrays.begin(), arrays.end(), [&](const Array<T>& a) { return a.holder == &holder; });
  if (known == arrays.end()) {
    arrays.push_back(Array<T>{&holder, count, tag, nullptr});
    known = arrays.end() - 1;
  }
  known->size = count;
  // The assignment frees the earlier array; its contents are not carried over, and copies of the
  // old pointer dangle.
  known->data = std::make_unique_for_overwrite<T[]>(static_cast<std::size_t>(count));
  holder = known->data.get();
  return holder;
}

int* AllocationClass::allocateInts(int*& holder, std::int64_t count, const std::string& tag) {
  return allocate(m_ints, holder, count, tag);
}

double* AllocationClass::allocateDoubles(double*& holder, std::int64_t count, const std::string& tag) {
  return allocate(m_doubles, holder, count, tag);
}

double AllocationClass::bytes() const {
  double total = 0.0;
  for (const Array<int>& a : m_ints) total += 4.0 * static_cast<double>(a.size);
  for (const Array<double>& a : m_doubles) total += 8.0 * static_cast<double>(a.size);
  return total;
}

template <class T>
void AllocationClass::release(std::vector<Array<T>>& arrays, const char* kind) {
  const bool verbose = m_verbosity != nullptr && *m_verbosity == 5;
  for (Array<T>& a : arrays) {
    if (verbose)
      Logger::instance().channel(3) << "class " << name << " deleting " << kind << " pointer with name " << a.tag
                                    << "\n";
    *a.holder = nullptr;
  }
  arrays.clear();
}

void AllocationClass::releaseAll() {
  const bool verbose = m_verbosity != nullptr && *m_verbosity == 5;
  if (verbose) Logger::instance().channel(3) << "Clearing class with name: " << name << "\n";
  release(m_ints, "int");
  release(m_doubles, "double");
}

Allocator::~Allocator() { Logger::instance().channel(3) << "~destructor Allocator()\n"; }

std::int64_t Allocator::registerClass(const std::string& name) {
  // A retired class returns with its old id: with ids 1 and 2 given out, registering the name of
  // retired class 1 yields 1, a new name 3.
  for (std::size_t i = 0; i < m_classes.size(); ++i)
    if (m_classes[i].name == name && !m_classes[i].inUse) {
      m_classes[i].inUse = true;
      return m_classIds[i];
    }
  m_classes.emplace_back(name, &libraryVerbosity);
  m_classIds.push_back(++m_counter);
  return m_classIds.back();
}

void Allocator::retireClass(std::int64_t id) {
  AllocationClass& c = classWithID_(id);
  // Released before the slot is marked free, so the next owner starts with no records pointing
  // into this one.
  c.releaseAll();
  c.inUse = false;
}

AllocationClass& Allocator::classWithID_(std::int64_t id) {
  for (std::size_t i = 0; i < m_classIds.size(); ++i)
    if (m_classIds[i] == id) return m_classes[i];
  fatal("Allocator::classWithID_(" + std::to_string(id) + "), find failed\n", 1);
}

double Allocator::bytes() const {
  double total = 0.0;
  for (const AllocationClass& c : m_classes) total += c.bytes();
  return total;
}

}  // namespace kova
