// Multi-precision helpers and Montgomery multiplication (CIOS: the multiplication and the
// reduction by one limb interleaved per outer step).
#include "firmware/crypto/core/BigNum.h"

#include "firmware/crypto/core/CpuPaths.h"

namespace crypto {
namespace {

typedef unsigned __int128 Wide;

// A -= B over Count limbs; the borrow out.
UINT64 SubtractInPlace(UINT64* A, CONST UINT64* B, UINTN Count) {
  UINT64 Borrow = 0;
  for (UINTN I = 0; I < Count; ++I) {
    Wide D = (Wide)A[I] - B[I] - Borrow;
    A[I] = (UINT64)D;
    Borrow = (UINT64)(D >> 64) & 1;
  }
  return Borrow;
}


BOOLEAN gUseMulxAdx = FALSE;

// T[0 .. N-1] += A[0 .. N-1] * B; returns the carry limb.
UINT64 AddMulRowPortable(UINT64* T, CONST UINT64* A, UINT64 B, UINTN N) {
  UINT64 Carry = 0;
  for (UINTN J = 0; J < N; ++J) {
    Wide P = (Wide)A[J] * B + T[J] + Carry;
    T[J] = (UINT64)P;
    Carry = (UINT64)(P >> 64);
  }
  return Carry;
}

#if defined(__x86_64__)
// The same row with two carry chains: ADCX carries the high halves of the products, ADOX the
// sums with T. MULX, LEA, MOV and JRCXZ leave both flags alone, so the chains run through the
// single-limb loop (N mod 4 limbs) and the four-limb loop.
UINT64 AddMulRowMulx(UINT64* T, CONST UINT64* A, UINT64 B, UINTN N) {
  UINT64 Carry;
  UINTN Single = N & 3;
  UINTN Quads = N >> 2;
  __asm__ volatile(
      "xor %k[c], %k[c]\n\t"
      "1: jrcxz 2f\n\t"
      "mulx (%[a]), %%rax, %%r9\n\t"
      "adcx %[c], %%rax\n\t"
      "adox (%[t]), %%rax\n\t"
      "mov %%rax, (%[t])\n\t"
      "mov %%r9, %[c]\n\t"
      "lea 8(%[a]), %[a]\n\t"
      "lea 8(%[t]), %[t]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jmp 1b\n\t"
      "2: mov %[q], %%rcx\n\t"
      "3: jrcxz 4f\n\t"
      "mulx (%[a]), %%rax, %%r9\n\t"
      "adcx %[c], %%rax\n\t"
      "adox (%[t]), %%rax\n\t"
      "mov %%rax, (%[t])\n\t"
      "mulx 8(%[a]), %%rax, %[c]\n\t"
      "adcx %%r9, %%rax\n\t"
      "adox 8(%[t]), %%rax\n\t"
      "mov %%rax, 8(%[t])\n\t"
      "mulx 16(%[a]), %%rax, %%r9\n\t"
      "adcx %[c], %%rax\n\t"
      "adox 16(%[t]), %%rax\n\t"
      "mov %%rax, 16(%[t])\n\t"
      "mulx 24(%[a]), %%rax, %[c]\n\t"
      "adcx %%r9, %%rax\n\t"
      "adox 24(%[t]), %%rax\n\t"
      "mov %%rax, 24(%[t])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[t]), %[t]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jmp 3b\n\t"
      "4: mov $0, %%eax\n\t"
      "adcx %%rax, %[c]\n\t"
      "adox %%rax, %[c]\n\t"
      : [a] "+r"(A), [t] "+r"(T), "+c"(Single), [c] "=&r"(Carry)
      : "d"(B), [q] "r"(Quads)
      : "rax", "r9", "cc", "memory");
  return Carry;
}
#endif

inline UINT64 AddMulRow(UINT64* T, CONST UINT64* A, UINT64 B, UINTN N) {
#if defined(__x86_64__)
  if (gUseMulxAdx) return AddMulRowMulx(T, A, B, N);
#endif
  return AddMulRowPortable(T, A, B, N);
}

}  // namespace

void BigFromBytes(UINT64* Limbs, UINTN Count, CONST UINT8* Bytes, UINTN Size) {
  for (UINTN I = 0; I < Count; ++I) Limbs[I] = 0;
  for (UINTN I = 0; I < Size; ++I) {
    UINTN Position = Size - 1 - I;  // byte significance
    Limbs[Position / 8] |= (UINT64)Bytes[I] << (8 * (Position % 8));
  }
}

void BigToBytes(CONST UINT64* Limbs, UINTN Count, UINT8* Bytes, UINTN Size) {
  for (UINTN I = 0; I < Size; ++I) {
    UINTN Position = Size - 1 - I;
    Bytes[I] = Position / 8 < Count ? (UINT8)(Limbs[Position / 8] >> (8 * (Position % 8))) : 0;
  }
}

int BigCompare(CONST UINT64* A, CONST UINT64* B, UINTN Count) {
  for (UINTN I = Count; I-- != 0;) {
    if (A[I] != B[I]) return A[I] < B[I] ? -1 : 1;
  }
  return 0;
}

UINT64 MontgomeryInverse(UINT64 Limb) {
  // Newton iteration: X is correct to 3 bits at the start (Limb * Limb == 1 mod 8 for odd Limb)
  // and doubles its correct bits each step.
  UINT64 X = Limb;
  for (int I = 0; I < 5; ++I) X *= 2 - Limb * X;
  return (UINT64)0 - X;
}

void MontgomeryMultiply(UINT64* Result, CONST UINT64* A, CONST UINT64* B, CONST MontgomeryModulus& M, UINT64* W) {
  const UINTN N = M.Count;
  for (UINTN J = 0; J < 2 * N + 2; ++J) W[J] = 0;
  // Operand scanning with a window T = W + I that slides up one limb per step instead of
  // shifting: step I adds A * B[I], then Factor * Modulus, which clears T[0]. T[N] and T[N + 1]
  // take the carries; the result ends in W[N .. 2N] and is below 2 * Modulus.
  for (UINTN I = 0; I < N; ++I) {
    UINT64* T = W + I;
    if (B[I] != 0) {
      Wide S = (Wide)T[N] + AddMulRow(T, A, B[I], N);
      T[N] = (UINT64)S;
      T[N + 1] += (UINT64)(S >> 64);
    }
    const UINT64 Factor = T[0] * M.Inverse;
    Wide S = (Wide)T[N] + AddMulRow(T, M.Limbs, Factor, N);
    T[N] = (UINT64)S;
    T[N + 1] += (UINT64)(S >> 64);
  }
  UINT64* T = W + N;
  if (T[N] != 0 || BigCompare(T, M.Limbs, N) >= 0) SubtractInPlace(T, M.Limbs, N);
  for (UINTN J = 0; J < N; ++J) Result[J] = T[J];
}

void MontgomerySquare(UINT64* Result, CONST UINT64* A, CONST MontgomeryModulus& M, UINT64* W) {
  const UINTN N = M.Count;
  for (UINTN J = 0; J < 2 * N + 2; ++J) W[J] = 0;
  // A^2 in W[0 .. 2N-1]: each cross product A[I] * A[J] (I < J) once, the sum doubled, then the
  // squares A[I]^2 added on the diagonal. Row I fills W[2I+1 .. I+N-1] and its carry W[I+N],
  // which no earlier row has reached.
  for (UINTN I = 0; I + 1 < N; ++I) {
    W[I + N] = AddMulRow(W + 2 * I + 1, A + I + 1, A[I], N - I - 1);
  }
  UINT64 Out = 0;
  for (UINTN J = 0; J < 2 * N; ++J) {
    UINT64 Next = W[J] >> 63;
    W[J] = (W[J] << 1) | Out;
    Out = Next;
  }
  UINT64 Carry = 0;
  for (UINTN I = 0; I < N; ++I) {
    Wide Square = (Wide)A[I] * A[I];
    Wide Low = (Wide)W[2 * I] + (UINT64)Square + Carry;
    W[2 * I] = (UINT64)Low;
    Wide High = (Wide)W[2 * I + 1] + (UINT64)(Square >> 64) + (UINT64)(Low >> 64);
    W[2 * I + 1] = (UINT64)High;
    Carry = (UINT64)(High >> 64);
  }
  // Reduction one limb at a time: step I clears W[I]; its carry goes into W[I+N], the bit that
  // overflows that limb into Top, which joins the next step's carry.
  UINT64 Top = 0;
  for (UINTN I = 0; I < N; ++I) {
    const UINT64 Factor = W[I] * M.Inverse;
    Wide S = (Wide)W[I + N] + AddMulRow(W + I, M.Limbs, Factor, N) + Top;
    W[I + N] = (UINT64)S;
    Top = (UINT64)(S >> 64);
  }
  // (A^2 + Factors * Modulus) / R < 2 * Modulus: one subtraction at most.
  UINT64* T = W + N;
  if (Top != 0 || BigCompare(T, M.Limbs, N) >= 0) SubtractInPlace(T, M.Limbs, N);
  for (UINTN J = 0; J < N; ++J) Result[J] = T[J];
}

// High:Low / Divisor for High < Divisor (the quotient fits one limb).
static inline UINT64 DivideWide(UINT64 High, UINT64 Low, UINT64 Divisor, UINT64* Remainder) {
#if defined(__x86_64__)
  UINT64 Quotient, Rest;
  __asm__("divq %4" : "=a"(Quotient), "=d"(Rest) : "a"(Low), "d"(High), "rm"(Divisor) : "cc");
  *Remainder = Rest;
  return Quotient;
#else
  Wide Dividend = ((Wide)High << 64) | Low;
  *Remainder = (UINT64)(Dividend % Divisor);
  return (UINT64)(Dividend / Divisor);
#endif
}

void MontgomeryRSquared(UINT64* Result, CONST MontgomeryModulus& M, UINT64* Scratch) {
  const UINTN N = M.Count;
  // Long division by the modulus shifted until its top bit is set (Shifted = Modulus * 2^Shift):
  // 2^(128 N) mod Shifted, then mod Modulus. Scratch holds Shifted (N limbs) and one more limb.
  UINT64* V = Scratch;
  const unsigned Shift = (unsigned)__builtin_clzll(M.Limbs[N - 1]);
  for (UINTN I = N; I-- != 0;) {
    UINT64 Lower = I > 0 ? M.Limbs[I - 1] : 0;
    V[I] = Shift == 0 ? M.Limbs[I] : (M.Limbs[I] << Shift) | (Lower >> (64 - Shift));
  }
  // R mod Shifted = R - Shifted, as 2^(64 N - 1) <= Shifted < R.
  UINT64* U = Result;
  UINT64 Borrow = 0;
  for (UINTN I = 0; I < N; ++I) {
    Wide D = (Wide)0 - V[I] - Borrow;
    U[I] = (UINT64)D;
    Borrow = (UINT64)(D >> 64) & 1;
  }
  // N times U = U * 2^64 mod Shifted, one quotient limb each (Knuth, TAOCP 4.3.1 algorithm D).
  // The dividend window is U[N-1] .. U[0] followed by one zero limb; U < Shifted, so the
  // quotient fits one limb. Moduli have at least 512 bits, so N >= 8.
  const UINT64 VTop = V[N - 1];
  const UINT64 VNext = V[N - 2];
  for (UINTN Step = 0; Step < N; ++Step) {
    const UINT64 Top = U[N - 1], Second = U[N - 2], Third = U[N - 3];
    UINT64 Quotient, Rest;
    BOOLEAN RestOverflow = FALSE;
    if (Top == VTop) {
      Quotient = ~(UINT64)0;
      Rest = Second + VTop;  // (Top * 2^64 + Second) - (2^64 - 1) * VTop
      RestOverflow = Rest < Second;
    } else {
      Quotient = DivideWide(Top, Second, VTop, &Rest);
    }
    // With the next divisor limb the estimate is brought to at most one too large.
    while (!RestOverflow && (Wide)Quotient * VNext > (((Wide)Rest << 64) | Third)) {
      --Quotient;
      UINT64 Old = Rest;
      Rest += VTop;
      RestOverflow = Rest < Old;
    }
    // Window - Quotient * Shifted, limb by limb from the bottom, written back into U.
    UINT64 MulCarry = 0;
    Borrow = 0;
    UINT64 Below = 0;  // window limb I: the zero limb, then U[0], U[1], ...
    for (UINTN I = 0; I <= N; ++I) {
      Wide Product = (Wide)Quotient * (I < N ? V[I] : 0) + MulCarry;
      MulCarry = (UINT64)(Product >> 64);
      Wide D = (Wide)Below - (UINT64)Product - Borrow;
      Borrow = (UINT64)(D >> 64) & 1;
      if (I < N) {
        Below = U[I];
        U[I] = (UINT64)D;
      }
    }
    if (Borrow != 0) {
      // One too large: add the divisor back (the carry out cancels the borrow).
      UINT64 Carry = 0;
      for (UINTN I = 0; I < N; ++I) {
        Wide S = (Wide)U[I] + V[I] + Carry;
        U[I] = (UINT64)S;
        Carry = (UINT64)(S >> 64);
      }
    }
  }
  // U < Modulus * 2^Shift: subtract Modulus * 2^K for K = Shift - 1 .. 0 where it fits.
  for (unsigned K = Shift; K-- != 0;) {
    for (UINTN I = 0; I < N; ++I) V[I] = (V[I] >> 1) | (I + 1 < N ? V[I + 1] << 63 : 0);
    if (BigCompare(U, V, N) >= 0) SubtractInPlace(U, V, N);
  }
}

}  // namespace crypto

VOID RsaUseMulxAdx(BOOLEAN Enable) { crypto::gUseMulxAdx = Enable ? TRUE : FALSE; }
