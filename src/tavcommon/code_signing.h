#pragma once
// Code signing on the vendor's side: the counterpart of VerifyCodeSignature.
//
// A signature is a detached CMS (PKCS#7) structure in DER form, written to <file>.p7s, over
// the file's bytes taken as binary. The signer's certificate must carry the code-signing
// extended key usage and match the key; further certificates in the certificate file (the
// issuing chain) are carried in the signature so that a verifier can build the chain.

#include <string>

// Signs `file` with the PEM private key and PEM certificate(s). An encrypted key asks for its
// pass phrase on the terminal. The ".p7s" file is replaced only on success; otherwise false
// with the reason in *reason.
bool SignFileDetached(const std::string& file, const std::string& keyPemPath,
                      const std::string& certPemPath, std::string* reason = nullptr);

// True when <file>.p7s is a signature over the file's present bytes by a certificate meant for
// code signing. The signer's chain is not checked here (that is the verifier's trust store's
// business): this catches a stale or foreign signature before it is published.
bool SignatureMatchesFile(const std::string& file, std::string* reason = nullptr);
