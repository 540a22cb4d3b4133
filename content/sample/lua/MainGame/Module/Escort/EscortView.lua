-- A late module of the state-8 group.
EscortView = {}
return EscortView
