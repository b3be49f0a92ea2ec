// The Host field and the resolution of redirection targets.
#include <gtest/gtest.h>

#include "NomeDaLinha.h"
#include "TClienteHTTP.h"

namespace {

struct LinhaHost {
  const char* nome;
  std::string Url;
  std::string Esperado;
};

class CampoHostURL : public ::testing::TestWithParam<LinhaHost> {};

// The port goes into Host only when the URL names it, even 443 on https; an IPv6 literal keeps its
// brackets.
TEST_P(CampoHostURL, PortaSoQuandoNomeada) {
  EXPECT_EQ(CampoHost(GetParam().Url), GetParam().Esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CampoHostURL,
    ::testing::Values(
        LinhaHost{"SemPorta", "https://atualizacao.example/php/api.php", "atualizacao.example"},
        LinhaHost{"PortaNomeada", "https://atualizacao.example:8443/x", "atualizacao.example:8443"},
        LinhaHost{"PortaPadraoNomeada", "https://h.example:443/", "h.example:443"},
        LinhaHost{"IPv6", "https://[::1]:8443/", "[::1]:8443"}),
    NomeDaLinha());

struct LinhaEndereco {
  const char* nome;
  std::string Destino;
  std::string Esperado;
};

class Redirecionamento : public ::testing::TestWithParam<LinhaEndereco> {};

TEST_P(Redirecionamento, ResolveContraOAtual) {
  // Each target is resolved against a URL whose folder is /loja/php/: a path from the root keeps
  // scheme, host and port; a bare name replaces api.php; "../" climbs to /loja/.
  EXPECT_EQ(ResolverEndereco("https://h.example:8443/loja/php/api.php", GetParam().Destino),
            GetParam().Esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Redirecionamento,
    ::testing::Values(
        LinhaEndereco{"Absoluto", "https://outro.example/a", "https://outro.example/a"},
        LinhaEndereco{"RaizDoServidor", "/novo/api.php", "https://h.example:8443/novo/api.php"},
        LinhaEndereco{"RelativoAPasta", "v2.php", "https://h.example:8443/loja/php/v2.php"},
        LinhaEndereco{"SobeUmNivel", "../arquivos/x", "https://h.example:8443/loja/arquivos/x"}),
    NomeDaLinha());

struct LinhaOrigem {
  const char* nome;
  std::string A;
  std::string B;
  bool Mesma;
};

class Origem : public ::testing::TestWithParam<LinhaOrigem> {};

TEST_P(Origem, EsquemaHostEPorta) {
  // Checked both ways, so the result must not depend on argument order.
  EXPECT_EQ(MesmaOrigem(GetParam().A, GetParam().B), GetParam().Mesma);
  EXPECT_EQ(MesmaOrigem(GetParam().B, GetParam().A), GetParam().Mesma);
}

// Named port 443 equals the https default, and host case is ignored; a subdomain, another port or
// another scheme differs, and an IP differs from a name, even localhost.
INSTANTIATE_TEST_SUITE_P(
    Casos, Origem,
    ::testing::Values(
        LinhaOrigem{"OutroCaminho", "https://h.example/a", "https://h.example/b/c?d", true},
        LinhaOrigem{"PortaPadraoNomeada", "https://h.example/a", "https://h.example:443/b", true},
        LinhaOrigem{"HostEmMaiusculas", "https://h.example/a", "https://H.Example/a", true},
        LinhaOrigem{"OutraPorta", "https://h.example/a", "https://h.example:8443/a", false},
        LinhaOrigem{"OutroHost", "https://h.example/a", "https://g.example/a", false},
        LinhaOrigem{"Subdominio", "https://h.example/a", "https://x.h.example/a", false},
        LinhaOrigem{"OutroEsquema", "https://h.example/a", "http://h.example:443/a", false},
        LinhaOrigem{"IPeNome", "https://127.0.0.1:8443/", "https://localhost:8443/", false}),
    NomeDaLinha());

}  // namespace
