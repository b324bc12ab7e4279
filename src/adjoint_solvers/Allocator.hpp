#pragma once
// Registry of the arrays the adjoint solver library's objects own, for
// accounting: each object registers an allocation class under its name,
// allocates its int and double arrays through it under a tag (the array is
// stored in the owner's pointer field, the holder) and releases them all at
// once; the registry knows the bytes every class holds.
//
//   const std::int64_t id = allocator.registerClass("SchurComplementSolver");
//   double* d = allocator.classWithID_(id).allocateDoubles(m_values, n, "values");
//   ...
//   allocator.classWithID_(id).releaseAll();   // m_values is null again
//   allocator.retireClass(id);                  // the owner goes
//
// The Allocator is owned by whoever builds the library's objects and handed
// to them by reference; it also carries the library's verbosity. A class
// belongs to its owner from registration until the owner retires it (in its
// destructor): only then is it handed out again under its name, so repeated
// gradients do not add classes and two live objects never share one, even
// while one of them holds nothing yet. The arrays belong to the class:
// whatever is not released goes with the Allocator. An unknown class id ends
// the run (status 1).
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova {

class AllocationClass {
 public:
  explicit AllocationClass(std::string className, const std::int32_t* verbosity = nullptr)
      : name(std::move(className)), m_verbosity(verbosity) {}

  // count elements (uninitialised) into holder, recorded under tag; a holder
  // already known gets its earlier array freed and its new count recorded.
  int* allocateInts(int*& holder, std::int64_t count, const std::string& tag);
  double* allocateDoubles(double*& holder, std::int64_t count, const std::string& tag);
  // Bytes held: ints 4, doubles 8 each.
  double bytes() const;
  // Frees every array and sets its holder to null (the holders must still be
  // alive: owners release before they go).
  void releaseAll();
  bool empty() const { return m_ints.empty() && m_doubles.empty(); }

  std::string name;
  // Registered and not yet retired.
  bool inUse = true;

 private:
  template <class T>
  struct Array {
    T** holder;
    std::int64_t size;
    std::string tag;
    std::unique_ptr<T[]> data;
  };
  template <class T>
  T* allocate(std::vector<Array<T>>& arrays, T*& holder, std::int64_t count, const std::string& tag);
  template <class T>
  void release(std::vector<Array<T>>& arrays, const char* kind);

  const std::int32_t* m_verbosity;
  std::vector<Array<int>> m_ints;
  std::vector<Array<double>> m_doubles;
};

class Allocator {
 public:
  Allocator() = default;
  ~Allocator();
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;

  std::int64_t registerClass(const std::string& name);
  // Releases the class's arrays and hands it back for the next registration
  // of its name.
  void retireClass(std::int64_t id);
  AllocationClass& classWithID_(std::int64_t id);
  std::size_t classCount() const { return m_classes.size(); }
  // Bytes held by every class.
  double bytes() const;

  // 3: statistics and norms, 5: release messages, 10: option echo.
  std::int32_t libraryVerbosity = 0;

 private:
  std::deque<AllocationClass> m_classes;  // stable addresses
  std::vector<std::int64_t> m_classIds;
  std::int64_t m_counter = 0;
};

}  // namespace kova
