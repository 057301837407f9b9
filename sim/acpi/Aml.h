// AML byte-code encoding for the few objects the board's DSDT declares
// (ACPI 6.x, section 20: NameOp, ScopeOp, DeviceOp, PackageOp, PkgLength).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::acpi {

using AmlBytes = std::vector<uint8_t>;

namespace aml {
constexpr uint8_t kZeroOp = 0x00;
constexpr uint8_t kNameOp = 0x08;
constexpr uint8_t kBytePrefix = 0x0A;
constexpr uint8_t kDWordPrefix = 0x0C;
constexpr uint8_t kScopeOp = 0x10;
constexpr uint8_t kPackageOp = 0x12;
constexpr uint8_t kExtOpPrefix = 0x5B;
constexpr uint8_t kDeviceOp = 0x82;  // after kExtOpPrefix
constexpr uint8_t kRootChar = 0x5C;  // '\'
}  // namespace aml

// A NameSeg is four characters: a leading 'A'-'Z' or '_', then 'A'-'Z',
// '0'-'9' or '_'.
bool IsNameSeg(const std::string& name);

// PkgLength of a package whose contents (after the PkgLength) are
// payload_length bytes; the encoded length counts its own bytes.
AmlBytes PkgLength(size_t payload_length);

// Name (NAME, <DWord>): 0x08 NameSeg 0x0C <4 bytes little-endian>.
AmlBytes NameDword(const std::string& name, uint32_t value);
// Name (NAME, <Byte>) and Name (NAME, Zero).
AmlBytes NameByte(const std::string& name, uint8_t value);
// Name (NAME, Package (n) { byte values }).
AmlBytes NameBytePackage(const std::string& name, const std::vector<uint8_t>& values);
// Scope (path) { body } with a root-relative path of one NameSeg ("\_SB_").
AmlBytes RootScope(const std::string& seg, const AmlBytes& body);
// Device (NAME) { body }.
AmlBytes Device(const std::string& name, const AmlBytes& body);
// EisaId ("PNP0A08") as the DWord the ASL compiler emits.
uint32_t EisaId(const char id[7]);

void Append(AmlBytes& out, const AmlBytes& more);

}  // namespace sim::acpi
