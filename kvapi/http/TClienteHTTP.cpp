#include "TClienteHTTP.h"

#include <algorithm>

#include "CamposHTTP.h"
#include "Erros.h"
#include "TTentativa.h"

namespace {

constexpr int kMaxRedirecoes = 16;

}  // namespace

TClienteHTTP::TClienteHTTP(TConfiguracao configuracao) : FConfiguracao(std::move(configuracao)) {}

int TClienteHTTP::Executar(TPedidoHTTP pedido) {
  std::optional<http::TTentativa::Relogio::time_point> prazo;
  if (FConfiguracao.LimiteTotal)
    prazo = http::TTentativa::Relogio::now() + *FConfiguracao.LimiteTotal;
  for (int redirecoes = 0;;) {
    http::TTentativa tentativa(FConfiguracao, AoReceberCabecalho, AoReceberDados);
    const auto resultado = tentativa.Executar(pedido, prazo);
    if (resultado.Location.empty()) return resultado.Status;
    if (++redirecoes > kMaxRedirecoes) {
      throw EHTTPClient("Maximum allowed redirects reached : " + std::to_string(redirecoes));
    }
    std::string destino = ResolverEndereco(pedido.Url, resultado.Location);
    // The credentials are for the origin they were given to, not for whoever it points at:
    // once dropped they stay dropped, even if the chain comes back.
    if (!MesmaOrigem(pedido.Url, destino)) {
      std::erase_if(pedido.Cabecalhos, [](const std::string& campo) {
        return http::CampoChamado(campo, "authorization");
      });
    }
    pedido.Url = std::move(destino);
    if (resultado.Status == 303) pedido.Metodo = "GET";
  }
}
