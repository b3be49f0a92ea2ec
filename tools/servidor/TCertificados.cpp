/*
 * Builds the test PKI with OpenSSL: a P-256 CA key and self-signed CA certificate, fresh or loaded
 * from a folder and remade when unusable, then a fresh server key and certificate signed by that
 * CA. NovoCertificado does the work common to both certificates, Estender adds each X.509v3
 * extension with the signer as issuer context, and Falhar turns the first queued OpenSSL error
 * into std::runtime_error. CriarServidor must run after FCA and FChaveCA are set, since it signs
 * with them and caches the CA's PEM; ContextoServidor then loads the server pair into a new TLS
 * context.
 */
#include "TCertificados.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

using TArquivoC = TPosse<std::FILE, &std::fclose>;

[[noreturn]] void Falhar(const std::string& passo) {
  char texto[256] = "";
  ERR_error_string_n(ERR_get_error(), texto, sizeof texto);
  throw std::runtime_error("TCertificados: " + passo + ": " + texto);
}

TChave NovaChave() {
  TChave chave(EVP_EC_gen("P-256"));
  if (!chave) Falhar("EVP_EC_gen");
  return chave;
}

void Estender(X509* certificado, X509* emissor, int nid, const std::string& valor) {
  X509V3_CTX contexto;
  // The issuer is set so that "keyid:always" can take the authority key identifier from the
  // signer; for a self-signed certificate that is the certificate itself.
  X509V3_set_ctx(&contexto, emissor, certificado, nullptr, nullptr, 0);
  TPosse<X509_EXTENSION, &X509_EXTENSION_free> extensao(
      X509V3_EXT_conf_nid(nullptr, &contexto, nid, valor.c_str()));
  if (!extensao || X509_add_ext(certificado, extensao.get(), -1) != 1) Falhar(valor);
}

using TExtensoes = std::vector<std::pair<int, std::string>>;

// Certificate for `chave` named `nome`, signed by `emissor`; self-signed when it is null.
TCertificado NovoCertificado(EVP_PKEY* chave, const char* nome, X509* emissor,
                             EVP_PKEY* chaveEmissor, const TExtensoes& extensoes) {
  TCertificado c(X509_new());
  if (!c) Falhar("X509_new");
  unsigned char serie[8];
  // Eight random bytes with the top bit cleared keep the serial positive and below 2^63, so it
  // encodes in at most eight bytes.
  RAND_bytes(serie, sizeof serie);
  serie[0] &= 0x7f;
  const TPosse<BIGNUM, &BN_free> numero(BN_bin2bn(serie, sizeof serie, nullptr));
  BN_to_ASN1_INTEGER(numero.get(), X509_get_serialNumber(c.get()));
  // Version value 2 means X.509 v3, which the extensions below need.
  X509_set_version(c.get(), 2);
  // notBefore lies an hour in the past, so a client whose clock runs somewhat behind still accepts
  // the certificate.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 30L * 24 * 3600);
  X509_set_pubkey(c.get(), chave);
  X509_NAME* sujeito = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(sujeito, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(nome), -1, -1, 0);
  X509* assinante = emissor ? emissor : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(assinante));
  Estender(c.get(), assinante, NID_subject_key_identifier, "hash");
  Estender(c.get(), assinante, NID_authority_key_identifier, "keyid:always");
  for (const auto& [nid, valor] : extensoes) Estender(c.get(), assinante, nid, valor);
  // The issuer's key signs when there is an issuer; otherwise the certificate's own key does.
  if (X509_sign(c.get(), emissor ? chaveEmissor : chave, EVP_sha256()) == 0) Falhar("X509_sign");
  return c;
}

std::string Pem(X509* certificado) {
  TPosse<BIO, &BIO_free> memoria(BIO_new(BIO_s_mem()));
  if (!memoria || PEM_write_bio_X509(memoria.get(), certificado) != 1) Falhar("PEM");
  char* dados = nullptr;
  // The memory BIO data is not NUL-terminated, so the returned length bounds the copy.
  const long tamanho = BIO_get_mem_data(memoria.get(), &dados);
  return std::string(dados, static_cast<std::size_t>(tamanho));
}

TCertificado NovaCA(EVP_PKEY* chave) {
  return NovoCertificado(chave, "Servidor falso - CA de teste", nullptr, nullptr,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"}});
}

}  // namespace

TCertificados::TCertificados(const std::vector<std::string>& nomes)
    : FChaveCA(NovaChave()), FCA(NovaCA(FChaveCA.get())) {
  CriarServidor(nomes);
}

TCertificados::TCertificados(const std::vector<std::string>& nomes, const std::string& pastaCA) {
  const std::string arquivoCA = pastaCA + "/ca.pem";
  const std::string arquivoChave = pastaCA + "/ca-chave.pem";
  // A missing or unreadable file leaves the pointer null, which makes the check below fail and the
  // CA be remade.
  if (const TArquivoC f(std::fopen(arquivoCA.c_str(), "r")); f) {
    FCA.reset(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
  }
  if (const TArquivoC f(std::fopen(arquivoChave.c_str(), "r")); f) {
    FChaveCA.reset(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
  }
  // The CA is reused only when it still has more than a day to run: X509_cmp_time is positive when
  // notAfter lies after now plus 24 hours, so a 30-day CA is kept for about 29 days.
  std::time_t amanha = std::time(nullptr) + 24 * 3600;
  const bool valida = FCA && FChaveCA && X509_check_private_key(FCA.get(), FChaveCA.get()) == 1 &&
                      X509_cmp_time(X509_get0_notAfter(FCA.get()), &amanha) > 0;
  if (!valida) {
    FChaveCA = NovaChave();
    FCA = NovaCA(FChaveCA.get());
    // The key file is created under umask 077, so only the owner can read it; the umask is
    // restored before the CA certificate, which is public, is created.
    const mode_t anterior = umask(077);
    TArquivoC chave(std::fopen(arquivoChave.c_str(), "w"));
    umask(anterior);
    const TArquivoC ca(std::fopen(arquivoCA.c_str(), "w"));
    const bool gravado = chave && ca &&
                         PEM_write_PrivateKey(chave.get(), FChaveCA.get(), nullptr, nullptr, 0,
                                              nullptr, nullptr) == 1 &&
                         PEM_write_X509(ca.get(), FCA.get()) == 1;
    if (!gravado) throw std::runtime_error("TCertificados: cannot save the CA in " + pastaCA);
  }
  CriarServidor(nomes);
}

void TCertificados::CriarServidor(const std::vector<std::string>& nomes) {
  FChaveServidor = NovaChave();
  TExtensoes extensoes = {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature"},
                          {NID_ext_key_usage, "serverAuth"}};
  std::string alternativos;
  for (const auto& n : nomes) alternativos += (alternativos.empty() ? "" : ",") + n;
  if (!alternativos.empty()) extensoes.emplace_back(NID_subject_alt_name, alternativos);
  FServidor =
      NovoCertificado(FChaveServidor.get(), "Servidor falso", FCA.get(), FChaveCA.get(), extensoes);
  FPemCA = Pem(FCA.get());
}

TContextoSSL TCertificados::ContextoServidor() const {
  TContextoSSL contexto(SSL_CTX_new(TLS_server_method()));
  if (!contexto) Falhar("SSL_CTX_new");
  if (SSL_CTX_use_certificate(contexto.get(), FServidor.get()) != 1 ||
      SSL_CTX_use_PrivateKey(contexto.get(), FChaveServidor.get()) != 1) {
    Falhar("SSL_CTX_use_certificate");
  }
  return contexto;
}
