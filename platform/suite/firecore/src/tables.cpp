// The connection and endpoint tables, as the tests set them, taken at each refresh.
#include "machine.h"
#include "objects.h"
#include "ref_counted.h"
#include "text_form.h"

namespace hvxfwctl {
namespace {

// Rows taken from the machine's data; reads past the end give zeros.
template <class Interface, class Row, std::vector<Row> MachineData::*rows>
class Table : public RefCounted<Interface> {
 protected:
  // Rows are copied once at construction, so a new table answers GetCount and the getters without
  // a Refresh first.
  Table() { Take(); }

  // The lambda copies the machine's rows again; the status returned is Perform's, for the given
  // op.
  FWSTATUS RefreshRows(Op op) {
    return Perform(op, [&] { Take(); });
  }
  DWORD Count() const { return static_cast<DWORD>(rows_.size()); }
  // An index at or past the end gives null, which the getters turn into a null pointer or a zero
  // value.
  const Row* At(DWORD index) const { return index < rows_.size() ? &rows_[index] : nullptr; }
  // Reads one field of the row at `index`; past the end it returns a value-initialized Field, so 0
  // for numbers and false for flags.
  template <class Field>
  Field Read(DWORD index, Field Row::*field) const {
    const Row* row = At(index);
    return row != nullptr ? row->*field : Field();
  }

 private:
  // The lambda returns `data.*rows` by value, so rows_ gets its own copy taken inside WithData;
  // later changes to the machine's rows reach this table only through Refresh.
  void Take() {
    rows_ = Machine::Get().WithData([](MachineData& data) { return data.*rows; });
  }

  std::vector<Row> rows_;
};

class ConnectionTable final : public Table<HvxFire::IConnectionTable, Connection, &MachineData::connections> {
 public:
  FWSTATUS Refresh() override { return RefreshRows(Op::IConnectionTable_Refresh); }
  DWORD GetCount() override { return Count(); }
  // The pointer points into rows_, so a later Refresh that replaces rows_ may leave it dangling.
  const FireAddress* GetRemoteAddress(DWORD index) override {
    const Connection* row = At(index);
    return row != nullptr ? &row->remoteAddress : nullptr;
  }
  // Rows hold ports in network order; SwapPort turns a stored 0x5000 into 80.
  USHORT GetFirstPort(DWORD index) override { return SwapPort(Read(index, &Connection::firstPort)); }
  USHORT GetSecondPort(DWORD index) override { return SwapPort(Read(index, &Connection::secondPort)); }
  ULONGLONG GetProcessId(DWORD index) override { return Read(index, &Connection::processId); }
  ULONGLONG GetConnectionId(DWORD index) override { return Read(index, &Connection::connectionId); }
  ULONGLONG GetFirstByteCount(DWORD index) override { return Read(index, &Connection::firstByteCount); }
  ULONGLONG GetSecondByteCount(DWORD index) override { return Read(index, &Connection::secondByteCount); }
  bool GetDirectionFlag(DWORD index) override { return Read(index, &Connection::directionFlag); }
  HVXFWCTL_RESERVED(1, 2, 3, 4, 5, 6, 7)
};

class EndpointTable final : public Table<HvxFire::IOpenedEndpointTable, Endpoint, &MachineData::endpoints> {
 public:
  FWSTATUS Refresh() override { return RefreshRows(Op::IOpenedEndpointTable_Refresh); }
  DWORD GetCount() override { return Count(); }
  USHORT GetPort(DWORD index) override { return SwapPort(Read(index, &Endpoint::port)); }
  ULONGLONG GetProcessId(DWORD index) override { return Read(index, &Endpoint::processId); }
  ULONGLONG GetEndpointId(DWORD index) override { return Read(index, &Endpoint::endpointId); }
  HVXFWCTL_RESERVED(1, 2)
};

}  // namespace

HvxFire::IConnectionTable* NewConnectionTable() { return new ConnectionTable(); }
HvxFire::IOpenedEndpointTable* NewEndpointTable() { return new EndpointTable(); }

}  // namespace hvxfwctl
