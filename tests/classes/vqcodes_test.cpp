// Every name of classes/vqcodes.h stands for the code whose text in the
// status table says what the name says.
#include "classes/vqcodes.h"

#include <gtest/gtest.h>

#include <string>

#include "classes/vqstatus.h"
#include "classes/vqstring.h"

namespace {

struct Named {
  const char* name;
  int32_t code;
  const char* text;
};

// Takes the label and the code from the same token, so a row cannot show one name and test
// another: VQ_NAMED(nomemory, "...") becomes { "nomemory", vqcode::nomemory, "..." }.
#define VQ_NAMED(n, text) \
  { #n, vqcode::n, text }

// The texts are spelled out here rather than fetched from the status table, so a changed number in
// vqcode and a changed text in the table both make a row fail. A name is checked only if it has a
// row, so a new code needs one added by hand.
const Named kNamed[] = {
    VQ_NAMED(genericerror, "Generic Error or VQ 2.x Point Out of Range or Not Defined"),
    VQ_NAMED(nomemory, "Failed Memory Allocation"),
    VQ_NAMED(newfailed, "Failed New Operation"),
    VQ_NAMED(noactivate, "Unable to Activate Object"),
    VQ_NAMED(impossible, "Internal Error (Impossible)"),
    VQ_NAMED(underrange, "Subscript Under Range"),
    VQ_NAMED(overrange, "Subscript Over Range"),
    VQ_NAMED(badpointer, "Bad or Null Pointer"),
    VQ_NAMED(unsupported, "Unsupported or Unimplemented Call"),
    VQ_NAMED(ntfrozen, "VQnt is Frozen from Changes"),
    VQ_NAMED(ntnoname, "Name Not Found in VQnt"),
    VQ_NAMED(ntnocode, "Code Not Found in VQnt"),
    VQ_NAMED(ntnameused, "Name Already in Use in VQnt"),
    VQ_NAMED(ntcodeused, "Code Already in Use in VQnt"),
    VQ_NAMED(ntbadname, "Invalid Name for Use in VQnt"),
    VQ_NAMED(ntbadslot, "Invalid Slot for Use in VQnt"),
    VQ_NAMED(nttoolarge, "Attempt to activate or create table larger than allowed"),
    VQ_NAMED(gridcolinfo, "vqgrid: setcolinfo Failed"),
    VQ_NAMED(gridnumrows, "vqgrid: setnumrows Failed"),
    VQ_NAMED(gridversion, "vqgrid: Version Mismatch in Activate"),
    VQ_NAMED(gridnumcols, "vqgrid: setnumcols Failed"),
    VQ_NAMED(gridnomemory, "vqgrid: memory allocation error"),
    VQ_NAMED(gridrange, "vqgrid: column index out of range"),
    VQ_NAMED(gridundefined, "vqgrid: column not defined"),
    VQ_NAMED(gridnosize, "vqgrid: data size not set"),
    VQ_NAMED(gridbadtype, "vqgrid: invalid data type"),
    VQ_NAMED(gridbadsize, "vqgrid: invalid data size"),
    VQ_NAMED(readfailed, "istream::get Failed"),
    VQ_NAMED(writefailed, "ostream:: Failed"),
    VQ_NAMED(outofbounds, "Generic Out-of-Bounds Error (VQstring, VQarray)"),
    VQ_NAMED(toobig, "Number Too Big For VQvalue"),
    VQ_NAMED(notnumeric, "VQvalue Type is Not Numeric"),
    VQ_NAMED(notfloat, "VQvalue Type or VQstring is Not Float"),
    VQ_NAMED(notinteger, "VQvalue Type or VQstring is Not Integer"),
    VQ_NAMED(baddigits, "Number of Digits or Decimals Out of Range"),
    VQ_NAMED(typenotallowed, "VQvalue Type is Not Allowed For This Call"),
    VQ_NAMED(notblob, "VQvalue Type is Not a Blob"),
    VQ_NAMED(badtype, "Value Type is Not a Valid VQvalue Type"),
    VQ_NAMED(badversion, "Generic Bad Version Failure"),
    VQ_NAMED(toolong, "Attempt to activate or create a VQstring or VQblob larger than max allowable"),
    VQ_NAMED(warning, "Generic Warning"),
    VQ_NAMED(nothingfound, "generic Nothing Found warning"),
};

TEST(VQcodes, EachNameIsTheCodeOfItsText) {
  for (const Named& n : kNamed) {
    const VQstring t = VQstatus::text(n.code);
    // Building the string from pointer and length compares the whole text, not just the part
    // before a zero byte. It also makes this a comparison of contents; two char pointers would be
    // compared by address. The name and number are in the message because every row fails on this
    // same line.
    EXPECT_EQ(n.text, std::string(t.c_str(), t.length())) << "vqcode::" << n.name << " = " << n.code;
  }
}

// A system error number (above 0) is a failure too, as vqiserror says.
TEST(VQcodes, FailureIsAnErrorAndNeitherSuccessNorAWarning) {
  // The rows sit on both sides of each border: 0 is success, negative codes fail down to -29999,
  // the two warnings do not fail, and 5 stands for the positive system errors.
  const struct {
    int32_t code;
    bool failure;
  } cases[] = {{0, false},
               {-1, true},
               {vqcode::readfailed, true},
               {-29999, true},
               {vqcode::warning, false},
               {vqcode::nothingfound, false},
               {5, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure, vqcode::isfailure(c.code)) << c.code;
    // Both predicates are held to the same column, so they cannot drift apart. The comparison with
    // 1 is deliberate: a vqiserror that returned some other non-zero value for a failure would not
    // pass.
    EXPECT_EQ(c.failure, vqiserror(c.code) == 1) << c.code;
  }
}

}  // namespace
