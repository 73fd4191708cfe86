"""The latent-field section's call with default arguments, its fixtures, and the
lines every section carries by default."""

from travex import sections


def call(model, data_dir, spec, **changes):
    args = dict(
        file=str(model),
        file_loc=None,
        file_cov="cov.dat",
        file_id_names=None,
        n=10,
        nrep=None,
        ngroup=None,
        file_extraconstr=None,
        file_weights=None,
        random_spec=spec,
        results_dir="res",
        only_hyperparam=False,
        data_dir=data_dir,
    )
    args.update(changes)
    return sections.omba_ffield_section(**args)


GROUP = [
    "group.model = iid",
    "group.cyclic = 0",
    "group.scale.model = 1",
    "group.adjust.for.con.comp = 1",
]
SCALED = ("rw1", "rw2", "besag", "bym", "bym2", "besag2", "rw2d", "rw2diid", "seasonal")


def scaling(model):
    """The range, scale.model and adjust.for.con.comp lines a model gets by default."""
    lines = []
    if model in ("clinear", "copy", "mec", "meb"):
        lines += ["range.low  = 0", "range.high = 0"]
    if model in SCALED:
        lines.append(f"scale.model = {int(model == 'bym2')}")
    if model in ("besag", "bym", "bym2", "besag2"):
        lines.append("adjust.for.con.comp = 1")
    return lines


def head(name, model, diagonal="0.0", constraint="0"):
    """The lines up to the hyperparameters, for an entry without optional keys."""
    return [
        f"!{name}!" if name else "!",
        "dir = res",
        "type = ffield",
        f"model = {model}",
        "covariates = cov.dat",
        f"diagonal = {diagonal}",
        *([f"constraint = {constraint}"] if constraint is not None else []),
        *scaling(model),
    ]


def tail(n="10", nrep="1", compute="1", vb="-1", graph=()):
    return [
        f"n = {n}",
        f"nrep = {nrep}",
        *GROUP,
        *graph,
        f"compute = {compute}",
        f"vb.correct = {vb}",
        "",
    ]
