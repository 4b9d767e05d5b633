/*
 * Takes a VQfilestream through seeks, reads, writes and a simulated full disk, and compares the
 * file's bytes after a flush or close with what the stream reported.
 */
#include <gtest/gtest.h>

#include <string>

#include "buffering/vqfilestream.h"
#include "platform/file.h"
#include "tests/support/vqtest.h"

TEST(VQfilestream, ReadsAndWritesShareOnePosition) {
  const std::string p = vqtest::rootpath("s.dat");
  VQfilestream s;
  EXPECT_NE(s.open(p.c_str(), vqplat::fileopen::read), 0);
  EXPECT_TRUE(s.fail());
  ASSERT_EQ(s.open(p.c_str(), vqplat::fileopen::truncate), 0);
  ASSERT_TRUE(s.good());
  s << "0123456789";
  EXPECT_EQ(s.tellp(), 10);
  s.seekg(2);
  char b[4] = {};
  ASSERT_TRUE(s.read(b, 3));
  EXPECT_EQ(std::string(b), "234");
  // The read left the shared position at 5, so without this seek "ab" would overwrite "56" instead
  // of growing the file to 12 bytes.
  s.seekp(0, std::ios_base::end);
  s << "ab";
  s.seekp(4);
  s << "X";
  ASSERT_TRUE(s.flush());
  EXPECT_EQ(vqtest::readfile(p), "0123X56789ab");
  // Reading to the end sets eof.
  s.seekg(10);
  char c[4] = {};
  EXPECT_FALSE(s.read(c, 4));
  EXPECT_TRUE(s.eof());
  EXPECT_EQ(s.gcount(), 2);
  // The short read also set the fail state, and the write below would be refused while it stands.
  s.clear();
  // A long write crosses the buffer.
  std::string big(10000, 'z');
  s.seekp(0);
  s.write(big.data(), static_cast<std::streamsize>(big.size()));
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(vqtest::readfile(p), big);
}

TEST(VQfilestream, AWriteTheFileRefusesFailsTheStream) {
  const std::string p = vqtest::rootpath("f.dat");
  VQfilestream s;
  ASSERT_EQ(s.open(p.c_str(), vqplat::fileopen::truncate), 0);
  s << "kept";
  ASSERT_TRUE(s.flush());
  // Two more bytes fit, so of "lost" only "lo" reaches the file.
  vqplat::setfilefaults(vqtest::diskfull(2));
  s << "lost";
  EXPECT_FALSE(s.flush());
  vqplat::clearfilefaults();
  EXPECT_EQ(s.file().error(), ENOSPC);
  EXPECT_EQ(vqtest::readfile(p), "keptlo");
  EXPECT_EQ(s.close(), 0);  // the failure was the flush's to report
}
