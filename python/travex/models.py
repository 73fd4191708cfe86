"""Stand-in for the package's Python half: the models database.

``OMBAModels`` knows the link functions of each likelihood family and the
properties of the common latent and group models.
"""

_PROB = ("logit", "probit", "cloglog", "loglog", "cauchit", "log", "loga")
_COUNT = ("log", "logoffset", "special1")
_POS = ("log", "neglog", "quantile")
_REAL = ("identity", "log")

# family: (default link, links it supports)
_FAMILIES = {
    **{f: ("logit", _PROB) for f in ("binomial", "xbinomial", "betabinomial", "beta")},
    **{f: ("log", _COUNT) for f in ("poisson", "nbinomial", "nbinomial2")},
    **{
        f: ("log", _POS)
        for f in (
            "gamma",
            "gammasurv",
            "exponential",
            "exponentialsurv",
            "loglogistic",
            "loglogisticsurv",
            "weibull",
            "weibullsurv",
        )
    },
    **{
        f: ("identity", _REAL)
        for f in ("gaussian", "logistic", "sn", "t", "lognormal", "lognormalsurv")
    },
}

# latent model: (default sum-to-zero constraint, sized by rows and columns)
_LATENT = {
    **{
        m: (True, False)
        for m in ("rw1", "rw2", "crw2", "besag", "besag2", "bym", "bym2")
    },
    **{
        m: (False, False)
        for m in (
            "iid",
            "iidkd",
            "linear",
            "clinear",
            "z",
            "generic",
            "generic0",
            "generic1",
            "generic2",
            "seasonal",
            "ar1",
            "ar",
            "ou",
            "besagproper",
            "copy",
            "spde",
            "spde2",
            "spde3",
            "rgeneric",
            "cgeneric",
            "slm",
        )
    },
    **{m: (True, True) for m in ("rw2d", "rw2diid")},
    **{m: (False, True) for m in ("matern2d", "matern2dx2part0", "matern2dx2p1")},
}

_LOG = ("function (x) <<NEWLINE>>log(x)", "function (x) <<NEWLINE>>exp(x)")
_LOGIT = (
    "function (x) <<NEWLINE>>log(x/(1 - x))",
    "function (x) <<NEWLINE>>exp(x)/(1 + exp(x))",
)
_CORR = (
    "function (x) <<NEWLINE>>log((1 + x)/(1 - x))",
    "function (x) <<NEWLINE>>2 * exp(x)/(1 + exp(x)) - 1",
)
_EXCH = (
    "function (x, REPLACE.ME.ngroup) <<NEWLINE>>log((1 + x * (REPLACE.ME.ngroup - 1))/(1 - x))",
    "function (x, REPLACE.ME.ngroup) <<NEWLINE>>(exp(x) - 1)/(exp(x) + REPLACE.ME.ngroup - 1)",
)


def _hyper(initial, fixed, prior, param, trans):
    return {
        "initial": initial,
        "fixed": fixed,
        "prior": prior,
        "param": list(param),
        "to.theta": trans[0],
        "from.theta": trans[1],
    }


def _group_hyper(model):
    """New hyperparameter dictionaries of a group model, or None when unknown."""
    prec = {"prec": _hyper(0.0, True, "loggamma", (1.0, 5e-05), _LOG)}
    pacf = {
        f"pacf{k}": _hyper(0.0, False, "normal", (0.0, 0.15), _CORR)
        for k in range(1, 11)
    }
    return {
        "iid": {},
        "exchangeable": {"rho": _hyper(1.0, False, "normal", (0.0, 0.2), _EXCH)},
        "exchangeablepos": {"rho": _hyper(1.0, False, "normal", (0.0, 0.2), _LOGIT)},
        "ar1": {"rho": _hyper(2.0, False, "normal", (0.0, 0.15), _CORR)},
        "ar": {**prec, **pacf},
        "rw1": prec,
        "rw2": prec,
        "besag": prec,
    }.get(model)


class OMBAModels:
    """Link functions of the likelihood families and properties of the models."""

    def _family(self, family):
        try:
            return _FAMILIES[family.strip().lower()]
        except KeyError:
            raise ValueError(f"Unknown likelihood family: {family!r}") from None

    def validate_link_function(self, family, link):
        """The link to write for ``family``: "default" gives the family's own."""
        default, links = self._family(family)
        name = (link or "default").strip().lower()
        if name == "default":
            return default
        if name not in links:
            raise ValueError(
                f"Link {link!r} is not available for family {family!r}; "
                f"choose one of: {', '.join(links)}."
            )
        return name

    def validate_link_simple_function(self, family, link_simple):
        """The simple link to write, or None when ``family`` does not support it."""
        default, links = self._family(family)
        name = link_simple.strip().lower()
        return default if name == "default" else (name if name in links else None)

    def get_model_properties(self, model, kind, stop_on_error=True):
        """Properties of ``model`` as a latent or group model; None when unknown."""
        if kind == "latent":
            if model not in _LATENT:
                return None
            constr, nrow_ncol = _LATENT[model]
            return {"constr": constr, "nrow_ncol": nrow_ncol}
        if kind == "group":
            hyper = _group_hyper(model)
            return None if hyper is None else {"hyper": hyper}
        if stop_on_error:
            raise ValueError(
                f"Unknown model kind: {kind!r} (expected 'latent' or 'group')."
            )
        return None
