-- Service "cti": the conference requests (zalvo_conf holds the conferences). Only
-- members see a conference; only its chairman changes it. What a user may not do
-- is refused with "forbidden" and changes nothing.
local st = require "util.stanza";
local jid_util = require "util.jid";

local lib = module:require("zalvo_common");
local conflib = module:require("zalvo_conf");

local function text(el, name) return el and el:get_child_text(name) or ""; end
local function forbidden(why) return nil, "auth", "forbidden", why; end
local function missing() return nil, "cancel", "item-not-found"; end
local function asker(ctx) return jid_util.bare(ctx.stanza.attr.from); end

-- The conference of the request's serial number, when the asker may see it.
local function visible(ctx)
	local conf = conflib.find(text(ctx.payload, "serialNumber"));
	if not conf or conf.state == 3 then return missing(); end
	if not conflib.is_member(conf, asker(ctx)) then return forbidden("not a member"); end
	return conf;
end

-- The same, for the chairman only.
local function chaired(ctx)
	local conf, etype, condition, why = visible(ctx);
	if not conf then return nil, etype, condition, why; end
	if conf.chairman ~= asker(ctx) then return forbidden("only the chairman"); end
	return conf;
end

local function with_conf(find, fn)
	return function(ctx)
		local conf, etype, condition, why = find(ctx);
		if not conf then return nil, etype, condition, why; end
		return fn(ctx, conf);
	end
end

local function done(tag) return st.stanza(tag); end

local function conference_element(conf)
	local out = st.stanza("queryConference")
		:text_tag("serialNumber", tostring(conf.serial))
		:text_tag("type", tostring(conf.type))
		:text_tag("state", tostring(conf.state))
		:text_tag("conferenceId", conf.id)
		:text_tag("subject", conf.subject)
		:text_tag("chatRoomId", conf.chatRoomId);
	local chairman = "";
	out:tag("participators");
	for _, m in ipairs(conf.members) do
		if m.state ~= 5 then
			if m.role == 2 then chairman = m.callNumber; end
			out:add_child(conflib.participator(m));
		end
	end
	out:up();
	out:text_tag("chairman", chairman);
	return out;
end

local handlers = {};

handlers[conflib.NS] = {
	createConference = function(ctx)
		local p = ctx.payload;
		local creator = asker(ctx);
		local own_sip = conflib.sip_of(jid_util.node(creator));
		local conf = conflib.create(creator, {
			subject = text(p, "subject"), type = text(p, "type"), duration = text(p, "duration"),
			startTime = text(p, "startTime"), chatRoomId = text(p, "chatRoomId"),
		});
		local has_chairman = false;
		local list = p:get_child("participators");
		for el in (list and list:childtags("participator") or function() end) do
			local fields = { sipAccount = el.attr.sipAccount, callNumber = el.attr.callNumber,
				name = el.attr.name, email = el.attr.email };
			-- Whatever the request says, the creator is the chairman.
			if not has_chairman and own_sip and fields.sipAccount == own_sip then
				fields.role, has_chairman = 2, true;
			end
			if not conflib.member_by_number(conf, fields.callNumber or fields.sipAccount or "") then
				conflib.add_member(conf, fields);
			end
		end
		if not has_chairman and own_sip then
			local account = ctx.state.accounts.get(jid_util.node(creator)) or {};
			conflib.add_member(conf, { sipAccount = own_sip, callNumber = own_sip,
				name = account.display or "", role = 2 });
		end
		ctx.send(st.reply(ctx.stanza):tag("wyExtension", { xmlns = ctx.xmlns })
			:tag("createConference")
			:text_tag("serialNumber", tostring(conf.serial))
			:text_tag("conferenceId", conf.id)
			:text_tag("chatRoomId", conf.chatRoomId));
		-- Then the members hear of it and the bridge calls them in.
		conflib.push_state(conf, 5);
		for _, m in ipairs(conf.members) do conflib.call(conf, m); end
		return true;
	end,

	queryConference = function(ctx)
		local p = ctx.payload;
		local serial = text(p, "serialNumber");
		local conf;
		if serial ~= "" then
			conf = conflib.find(serial);
		else
			conf = conflib.find_by_id(text(p, "conferenceSipAccount"));
		end
		if not conf then return missing(); end
		if not conflib.is_member(conf, asker(ctx)) then return forbidden("not a member"); end
		return conference_element(conf);
	end,

	queryConf = function(ctx)
		local who = asker(ctx);
		local start = tonumber(text(ctx.payload, "startIndex")) or 0;
		local number = tonumber(text(ctx.payload, "number")) or 20;
		local out = st.stanza("queryConf");
		local c = conflib.get();
		local shown = 0;
		for i = #c.order, 1, -1 do
			local conf = c.by_serial[c.order[i]];
			if conflib.is_member(conf, who) then
				if shown >= start and shown < start + number then
					out:tag("conference")
						:text_tag("confId", conf.id)
						:text_tag("serialNumber", tostring(conf.serial))
						:text_tag("status", tostring(conf.state))
						:text_tag("theme", conf.subject)
						:text_tag("duration", tostring(conf.duration))
						:text_tag("startTime", lib.utc_text(conf.created_ms))
						:text_tag("endTime", conf.ended_ms and lib.utc_text(conf.ended_ms) or "")
						:tag("participators");
					for _, m in ipairs(conf.members) do
						if m.state ~= 5 then
							out:tag("participator", { sipAccount = m.sipAccount, callNumber = m.callNumber,
								role = m.role == 2 and "1" or "0" }):up();
						end
					end
					out:up():up();
				end
				shown = shown + 1;
			end
		end
		return out;
	end,

	queryConfCount = function(ctx)
		local who, count = asker(ctx), 0;
		for _, conf in pairs(conflib.get().by_serial) do
			if conflib.is_member(conf, who) then count = count + 1; end
		end
		return st.stanza("queryConfCount"):text_tag("count", tostring(count));
	end,

	queryConferenceAttibutes = with_conf(visible, function(_, conf)
		local out = st.stanza("queryConferenceAttibutes"):tag("attibutes");
		local members = {};
		for _, m in ipairs(conf.members) do
			if m.state ~= 5 then
				members[#members + 1] = table.concat({ m.sipAccount, m.callNumber, m.name, m.email }, ",");
			end
		end
		for _, att in ipairs({
			{ "ConfSeq", tostring(conf.serial) }, { "ConfID", conf.id }, { "ConfType", tostring(conf.type) },
			{ "Theme", conf.subject }, { "StartTime", conf.startTime }, { "Duration", tostring(conf.duration) },
			{ "RUVGroupID", conf.chatRoomId }, { "MemberList", table.concat(members, ";") },
		}) do
			out:text_tag("att", att[2], { name = att[1] });
		end
		return out:up();
	end),

	queryControlAttributes = with_conf(visible, function(_, conf)
		local lines = {};
		for key, value in pairs(conf.control) do lines[#lines + 1] = key .. "=" .. value .. "\r\n"; end
		table.sort(lines);
		return st.stanza("queryControlAttributes"):text_tag("attibutes", table.concat(lines));
	end),

	controlConference = with_conf(chaired, function(ctx, conf)
		for line in (text(ctx.payload, "attibutes") .. "\n"):gmatch("([^\n]*)\n") do
			local key, value = line:match("^([^=]+)=(.-)\r?$");
			if key then conf.control[key] = value; end
		end
		return done("controlConference");
	end),

	delConference = with_conf(chaired, function(_, conf)
		conflib.finish(conf);
		return done("delConference");
	end),

	addParticipator = with_conf(chaired, function(ctx, conf)
		local el = ctx.payload:get_child("participator");
		if not el then return nil, "modify", "bad-request"; end
		local number = el.attr.callNumber ~= "" and el.attr.callNumber or el.attr.sipAccount;
		local m = conflib.member_by_number(conf, number or "");
		if not m then
			m = conflib.add_member(conf, { sipAccount = el.attr.sipAccount, callNumber = el.attr.callNumber,
				name = el.attr.name, email = el.attr.email });
		end
		if m.state ~= 3 then conflib.call(conf, m); end
		return done("addParticipator");
	end),

	removeParticipator = with_conf(chaired, function(ctx, conf)
		local el = ctx.payload:get_child("participator");
		local m = el and conflib.member_by_id(conf, el.attr.id);
		if not m then return missing(); end
		conflib.remove(conf, m);
		return done("removeParticipator");
	end),

	delParticipator = with_conf(chaired, function(ctx, conf)
		local list = ctx.payload:get_child("participators");
		for el in (list and list:childtags("participator") or function() end) do
			local m = conflib.member_by_number(conf, el.attr.callNumber or "");
			if m and m.role ~= 2 then conflib.remove(conf, m); end
		end
		return done("delParticipator");
	end),

	modifyParticipator = with_conf(chaired, function(ctx, conf)
		local el = ctx.payload:get_child("participator");
		local m = el and conflib.member_by_id(conf, el.attr.id);
		if not m then return missing(); end
		local role = tonumber(el.attr.role);
		if role ~= 0 and role ~= 1 then return nil, "modify", "bad-request", "role 0 or 1"; end
		if m.role == 2 then return forbidden("the chairman's role stays"); end
		if el.attr.name and el.attr.name ~= "" then m.name = el.attr.name; end
		conflib.set_role(conf, m, role);
		return done("modifyParticipator");
	end),

	updateParticipator = with_conf(chaired, function(ctx, conf)
		local el = ctx.payload:get_child("participator");
		local m = el and conflib.member_by_number(conf, el.attr.oldCallNumber or "");
		if not m then return missing(); end
		m.callNumber = el.attr.newCallNumber or m.callNumber;
		if el.attr.name and el.attr.name ~= "" then m.name = el.attr.name; end
		if el.attr.email then m.email = el.attr.email; end
		conflib.push_member(conf, m);
		return done("updateParticipator");
	end),

	-- The chairman has anyone called again; a member only himself.
	callback = with_conf(visible, function(ctx, conf)
		local phone = text(ctx.payload, "callbackPhone");
		local who = asker(ctx);
		local m = conflib.member_by_number(conf, phone);
		if conf.chairman ~= who and (not m or m.jid ~= who) then return forbidden("not your number"); end
		if not m then
			m = conflib.add_member(conf, { sipAccount = phone, callNumber = phone,
				name = text(ctx.payload, "displayName"), email = text(ctx.payload, "email") });
		end
		if m.state ~= 3 then conflib.call(conf, m); end
		return done("callback");
	end),
};

return handlers;
