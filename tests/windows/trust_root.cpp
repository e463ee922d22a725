// Puts a certificate (DER file) into the machine's root store of the Wine prefix, before the
// code-signature suite starts: Wine reads its root store once per process, so a root added by
// the suite itself would not be seen by its own chain building.
//   lu_trust_root CERT.der

// windows.h before the headers that build on it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  FILE* in = _wfopen(argv[1], L"rb");
  if (!in) return 1;
  std::string der;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof(chunk), in)) > 0;)
    der.append(chunk, got);
  std::fclose(in);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) return 1;
  const BOOL added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return added ? 0 : 1;
}
