// Owning record lists that keep the running byte size of what they will write,
// so that sheet offsets are known before anything is written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "records/UXlsBaseRecords.h"

namespace rowvault {

// An owning list; slots may be empty (null), and every operation skips them.
template <class T>
class TBaseList {
public:
  virtual ~TBaseList() = default;
  size_t Count() const { return FList.size(); }
  T* operator[](size_t i) const { return FList.at(i).get(); }
  T* Items(size_t i) const { return FList.at(i).get(); }
  // Hooks for the size bookkeeping of record lists.
  virtual void Notify(T* /*aItem*/, bool /*aAdded*/) {}

  size_t Add(std::unique_ptr<T> aItem) {
    T* p = aItem.get();
    FList.push_back(std::move(aItem));
    Notify(p, true);
    return FList.size() - 1;
  }
  void Insert(size_t Index, std::unique_ptr<T> aItem) {
    T* p = aItem.get();
    FList.insert(FList.begin() + static_cast<std::ptrdiff_t>(Index), std::move(aItem));
    Notify(p, true);
  }
  void Delete(size_t Index) {
    Release(Index);
    FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(Index));
  }
  // Replaces the item (the old one is destroyed).
  void SetItem(size_t Index, std::unique_ptr<T> aItem) {
    Release(Index);
    T* p = aItem.get();
    FList.at(Index) = std::move(aItem);
    Notify(p, true);
  }
  // Takes the item out of its slot without destroying it; the slot stays, empty.
  std::unique_ptr<T> Extract(size_t Index) {
    std::unique_ptr<T> p = std::move(FList.at(Index));
    if (p) Notify(p.get(), false);
    return p;
  }
  void Clear() {
    for (size_t i = FList.size(); i > 0; --i) Release(i - 1);
    FList.clear();
  }
  void Resize(size_t aCount) {  // grows with empty slots or destroys the tail
    for (size_t i = FList.size(); i > aCount; --i) Release(i - 1);
    FList.resize(aCount);
  }

protected:
  void Release(size_t Index) {
    std::unique_ptr<T>& slot = FList.at(Index);
    if (slot) {
      Notify(slot.get(), false);
      slot.reset();
    }
  }
  std::vector<std::unique_ptr<T>> FList;
};

class TBaseRecordList : public TBaseList<TBaseRecord> {
public:
  ~TBaseRecordList() override { Clear(); }
  void Notify(TBaseRecord* aItem, bool aAdded) override {
    if (aItem != nullptr) FTotalSize += aAdded ? aItem->TotalSize() : -aItem->TotalSize();
  }
  void AdaptSize(int64_t Delta) { FTotalSize += Delta; }
  virtual int64_t GetTotalSize() { return FTotalSize; }
  virtual void SaveToStream(TOle2File& DataStream);
  void CopyFrom(const TBaseRecordList* aBaseRecordList);

protected:
  int64_t FTotalSize = 0;
};

}  // namespace rowvault
