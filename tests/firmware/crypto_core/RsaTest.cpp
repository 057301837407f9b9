// RSA public operation against OpenSSL's BN_mod_exp, over key sizes and exponents, and its
// refusals.
#include "TestSupport.h"

#include <openssl/bn.h>

#include <random>

#include "firmware/crypto/Rsa.h"
#include "firmware/crypto/core/CpuPaths.h"

namespace crypto_test {
namespace {

// Modulus[0] must not be zero because it is the divisor below. A top byte of 1, as in a 513-bit
// modulus, makes X[0] zero.
Bytes RandomBelow(const Bytes& Modulus, std::mt19937& Rng) {
  Bytes X(Modulus.size());
  for (auto& B : X) B = (uint8_t)Rng();
  X[0] = (uint8_t)(Rng() % Modulus[0]);  // top byte below the modulus's keeps X below it
  return X;
}

// The result is left-padded to the length of Modulus, the form in which RsaPublicOperation reports
// it when the modulus has no leading zeros. BN_bin2bn allocates when given a null target, so each
// number is freed here.
Bytes OpensslModExp(const Bytes& Base, const Bytes& Exponent, const Bytes& Modulus) {
  BN_CTX* Ctx = BN_CTX_new();
  BIGNUM* B = BN_bin2bn(Base.data(), (int)Base.size(), nullptr);
  BIGNUM* E = BN_bin2bn(Exponent.data(), (int)Exponent.size(), nullptr);
  BIGNUM* M = BN_bin2bn(Modulus.data(), (int)Modulus.size(), nullptr);
  BIGNUM* R = BN_new();
  BN_mod_exp(R, B, E, M, Ctx);
  Bytes Out(Modulus.size());
  BN_bn2binpad(R, Out.data(), (int)Out.size());
  BN_free(B);
  BN_free(E);
  BN_free(M);
  BN_free(R);
  BN_CTX_free(Ctx);
  return Out;
}

// Parameter: whether the MULX/ADX rows are on.
class RsaPublic : public ArenaTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The skip returns before the switch is touched, so the MULX/ADX rows are not turned on for a
  // CPU that lacks them. GoogleTest still calls TearDown after a skip, which is why the arena is
  // set up first.
  void SetUp() override {
    ArenaTest::SetUp();
    if (GetParam() && !CpuHasMulxAdx()) GTEST_SKIP() << "CPU without BMI2/ADX";
    RsaUseMulxAdx(GetParam());
  }
  // The switch outlives the fixture, so it is turned off again for whatever test runs next.
  void TearDown() override {
    RsaUseMulxAdx(FALSE);
    ArenaTest::TearDown();
  }
  // Odd moduli of exactly Bits bits from random bytes (primality does not matter to the
  // Montgomery arithmetic, only oddness).
  static Bytes RandomModulus(unsigned Bits, std::mt19937& Rng) {
    // For 513 bits this gives 65 bytes and TopBits 1: the mask keeps one bit of M[0] and the next
    // step sets it, so M[0] is 1. For 1023 bits TopBits is 7, the mask 0x7F and the forced bit
    // 0x40.
    Bytes M((Bits + 7) / 8);
    for (auto& B : M) B = (uint8_t)Rng();
    unsigned TopBits = Bits % 8 == 0 ? 8 : Bits % 8;
    M[0] &= (uint8_t)((1u << TopBits) - 1);
    M[0] |= (uint8_t)(1u << (TopBits - 1));
    M.back() |= 1;
    return M;
  }
  // The 0xEE fill makes output bytes that were not written show up, leading zeros included. On
  // success Out shrinks to the reported size; on a refusal it keeps Capacity bytes.
  bool Run(const Bytes& Mod, const Bytes& Exp, const Bytes& In, Bytes* Out, size_t Capacity = 1024) {
    Out->assign(Capacity, 0xEE);
    UINTN Size = 0;
    BOOLEAN Ok = RsaPublicOperation(Mod.data(), Mod.size(), Exp.data(), Exp.size(), In.data(), In.size(), Out->data(),
                                    Out->size(), &Size);
    if (Ok) Out->resize(Size);
    return Ok;
  }
};

TEST_P(RsaPublic, MatchesOpensslOverSizesAndExponents) {
  std::mt19937 Rng(99);
  const unsigned kBits[] = {512, 513, 1023, 1024, 1536, 2047, 2048, 3072, 4095, 4096};
  // The exponents include 1, which returns the input, 65537 behind two zero bytes, and a 13-byte
  // value that does not fit in 64 bits.
  const Bytes kExponents[] = {{0x01, 0x00, 0x01}, {0x03}, {0x01}, {0x00, 0x00, 0x01, 0x00, 0x01},
                              {0xF1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
  for (unsigned Bits : kBits) {
    Bytes Mod = RandomModulus(Bits, Rng);
    for (const Bytes& Exp : kExponents) {
      for (int Round = 0; Round < 3; ++Round) {
        Bytes In = RandomBelow(Mod, Rng);
        if (Round == 1) In.assign(In.begin() + In.size() / 2, In.end());  // shorter input
        Bytes Out;
        ASSERT_TRUE(Run(Mod, Exp, In, &Out)) << Bits;
        ASSERT_EQ(ToHex(Out), ToHex(OpensslModExp(In, Exp, Mod))) << Bits << " bits, exponent " << ToHex(Exp);
      }
    }
  }
}

// Moduli and bases built from extreme limbs (all ones, top bit only, one, zero) drive the
// carries of the Montgomery rows, the final subtraction and the quotient corrections of the
// R^2 division; bases include 0, 1, 2, Modulus - 1 and Modulus - 2.
TEST_P(RsaPublic, ExtremeLimbsMatchOpenssl) {
  std::mt19937_64 Rng(2024);
  const uint64_t kLimbs[] = {0, 1, 2, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFEull,
                             0xFFFFFFFFFFFFFFFFull};
  const size_t kLimbCount = sizeof(kLimbs) / sizeof(kLimbs[0]);
  const Bytes kExponents[] = {{0x01, 0x00, 0x01}, {0x03}, {0x01}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  // About one limb in four is random, the others come from kLimbs. The bound on I + J matters for
  // sizes that are no multiple of 8: 65 bytes leave a single byte for the last limb.
  auto Extreme = [&](size_t Size) {
    Bytes X(Size);
    for (size_t I = 0; I < Size; I += 8) {
      uint64_t Limb = Rng() % 4 == 0 ? Rng() : kLimbs[Rng() % kLimbCount];
      for (size_t J = 0; J < 8 && I + J < Size; ++J) X[I + J] = (uint8_t)(Limb >> (8 * J));
    }
    return X;
  };
  for (unsigned Bits : {512u, 520u, 1024u, 2048u, 2056u, 4096u}) {
    for (int Round = 0; Round < 12; ++Round) {
      Bytes Mod = Extreme((Bits + 7) / 8);
      // Whichever branch is taken, the top bit is set, so the modulus has exactly Bits bits and
      // Mod[0] can serve as the divisor for Random[0] below.
      Mod[0] = Round % 3 == 0 ? 0xFF : (Round % 3 == 1 ? 0x80 : (uint8_t)(Mod[0] | 0x80));
      if (Bits % 8 == 0 && Round == 5) Mod.assign(Mod.size(), 0xFF);  // 2^Bits - 1
      if (Round == 4) {  // 2^(Bits-1) + 1
        Mod.assign(Mod.size(), 0);
        Mod[0] = 0x80;
      }
      Mod.back() |= 1;
      Bytes MinusOne = Mod, MinusTwo = Mod;
      MinusOne.back() ^= 1;  // odd modulus: clearing bit 0 subtracts one
      MinusTwo = MinusOne;
      // Subtracts one more with a borrow: a zero byte wraps to 0xFF and the loop moves up, a
      // nonzero byte ends it. In round 4, 80 00 ... 00 becomes 7F FF ... FF.
      for (size_t I = MinusTwo.size(); I-- != 0;) {
        if (MinusTwo[I]-- != 0) break;
      }
      Bytes Random = Extreme(Mod.size());
      Random[0] = (uint8_t)(Random[0] % Mod[0]);
      // The exponents are all odd, so Modulus - 1, which is -1 modulo the modulus, must come back
      // as itself.
      const Bytes kBases[] = {{0x00}, {0x01}, {0x02}, MinusOne, MinusTwo, Random};
      for (const Bytes& Exp : kExponents) {
        for (const Bytes& In : kBases) {
          Bytes Out;
          ASSERT_TRUE(Run(Mod, Exp, In, &Out)) << Bits << " bits, modulus " << ToHex(Mod);
          ASSERT_EQ(ToHex(Out), ToHex(OpensslModExp(In, Exp, Mod)))
              << Bits << " bits, modulus " << ToHex(Mod) << ", base " << ToHex(In) << ", exponent " << ToHex(Exp);
        }
      }
    }
  }
}

TEST_P(RsaPublic, LeadingZerosOfTheModulusAreIgnoredAndKIsReported) {
  std::mt19937 Rng(7);
  Bytes Mod = RandomModulus(2048, Rng);
  Bytes Padded = Mod;
  // The modulus is now passed as 258 bytes, but the result must still have k = 256.
  Padded.insert(Padded.begin(), 2, 0);
  Bytes In = RandomBelow(Mod, Rng);
  Bytes Out;
  ASSERT_TRUE(Run(Padded, {1, 0, 1}, In, &Out));
  EXPECT_EQ(Out.size(), 256u);
  EXPECT_EQ(ToHex(Out), ToHex(OpensslModExp(In, {1, 0, 1}, Mod)));
  // A zero exponent gives 1, left-padded to k.
  ASSERT_TRUE(Run(Mod, {0}, In, &Out));
  Bytes One(256, 0);
  One.back() = 1;
  EXPECT_EQ(Out, One);
  // An output buffer of exactly k bytes is enough.
  ASSERT_TRUE(Run(Mod, {1, 0, 1}, In, &Out, 256));
}

TEST_P(RsaPublic, RefusesWhatIsNotAPublicOperation) {
  std::mt19937 Rng(3);
  Bytes Mod = RandomModulus(2048, Rng);
  Bytes Even = Mod;
  Even.back() &= 0xFE;
  Bytes In = RandomBelow(Mod, Rng);
  // Bytes of 0xFF below the incremented one stay as they are: a modulus ending in 12 FF becomes 13
  // FF, which adds 256. The length does not change, so the value alone has to cause the refusal.
  Bytes Above = Mod;  // the modulus plus a little: increment the lowest byte that does not carry
  for (size_t I = Above.size(); I-- != 0;) {
    if (Above[I] != 0xFF) {
      ++Above[I];
      break;
    }
  }
  Bytes Longer = Mod;
  Longer.insert(Longer.begin(), 1);
  // Capacity is the size of the output buffer; k is 256 for the 2048-bit modulus, so 255 is one
  // too few. The 511-bit modulus fills 64 bytes just as a 512-bit one does, so bits decide and not
  // bytes.
  struct Case {
    const char* What;
    Bytes Modulus, Input;
    size_t Capacity;
  } const kCases[] = {
      {"even modulus", Even, In, 1024},
      {"511-bit modulus", RandomModulus(511, Rng), {1}, 1024},
      {"4097-bit modulus", RandomModulus(4097, Rng), {1}, 1024},
      {"input equal to the modulus", Mod, Mod, 1024},
      {"input above the modulus", Mod, Above, 1024},
      {"input longer than the modulus", Mod, Longer, 1024},
      {"output one byte short of k", Mod, In, 255},
      {"all-zero modulus", Bytes(256, 0), {1}, 1024},
  };
  for (const Case& C : kCases) {
    Bytes Out;
    EXPECT_FALSE(Run(C.Modulus, {1, 0, 1}, C.Input, &Out, C.Capacity)) << C.What;
  }
  UINTN Size;
  uint8_t Buf[256];
  EXPECT_FALSE(RsaPublicOperation(nullptr, 256, In.data(), 3, In.data(), In.size(), Buf, sizeof(Buf), &Size));
  EXPECT_FALSE(RsaPublicOperation(Mod.data(), Mod.size(), In.data(), 3, In.data(), In.size(), Buf, sizeof(Buf), nullptr));
}

// Blocks of 32640 bytes are taken until the arena returns null, and the operation must then fail
// cleanly. The blocks have to be freed before the second run, which shows that the failure left
// the arena usable, and before TearDown, which expects nothing in use.
TEST_P(RsaPublic, ArenaExhaustionFailsTheOperation) {
  std::mt19937 Rng(5);
  Bytes Mod = RandomModulus(4096, Rng);
  Bytes In = RandomBelow(Mod, Rng);
  std::vector<void*> Held;
  while (void* P = CryptoArenaAlloc(255 * 128)) Held.push_back(P);
  Bytes Out;
  EXPECT_FALSE(Run(Mod, {1, 0, 1}, In, &Out));
  for (void* P : Held) CryptoArenaFree(P);
  EXPECT_TRUE(Run(Mod, {1, 0, 1}, In, &Out));
  EXPECT_LT(CryptoArenaHighWater(), (UINTN)CRYPTO_ARENA_SIZE);
}

// Bool() runs each test with false and then true; the lambda turns the value into the suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P(Paths, RsaPublic, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "MulxAdx" : "Portable"; });

}  // namespace
}  // namespace crypto_test
